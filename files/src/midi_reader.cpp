// Standard MIDI File notes (all numbers big-endian).
#include "files/midi_reader.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>

#include "timing/meter.h"

namespace tf::files {

namespace {

// A closed note in absolute ticks from the start of its track. lengthTicks is at least 1, as
// readTrack drops notes that end where they begin.
struct RawNote {
  std::uint64_t startTick;
  std::uint64_t lengthTicks;
  int pitch;
};

struct Track {
  std::vector<RawNote> notes;
  std::string name;
};

// A cursor over one chunk of the file. Positions count from the start of the whole file, and end
// must not lie past bytes or before pos, because remaining() subtracts unsigned values.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t end)
      : bytes_(bytes), pos_(pos), end_(end) {}

  bool atEnd() const { return pos_ >= end_; }
  std::size_t remaining() const { return end_ - pos_; }

  std::optional<std::uint8_t> byte() {
    if (pos_ >= end_) return std::nullopt;
    return bytes_[pos_++];
  }
  std::optional<std::uint8_t> peek() const {
    if (pos_ >= end_) return std::nullopt;
    return bytes_[pos_];
  }

  // A variable-length quantity of at most four bytes.
  std::optional<std::uint32_t> vlq() {
    // Each byte adds seven low bits, so 0x83 0x60 reads as 3 * 128 + 96 = 480.
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      auto b = byte();
      if (!b) return std::nullopt;
      v = (v << 7) | (*b & 0x7Fu);
      if (!(*b & 0x80u)) return v;
    }
    // A fourth byte ends the number even if its top bit asks for more, which keeps the value
    // within 28 bits.
    return v;
  }

  // Skips n bytes; false (and nothing skipped) when fewer remain.
  bool skip(std::uint64_t n) {
    if (n > remaining()) return false;
    pos_ += static_cast<std::size_t>(n);
    return true;
  }

  std::size_t pos() const { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
  std::size_t end_;
};

// The caller must make sure that four bytes exist at this offset, as nothing is checked here.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
// The array length of 5 fits a four-letter literal and its closing null, which is not compared.
bool isId(std::span<const std::uint8_t> b, std::size_t at, const char (&id)[5]) {
  return std::equal(id, id + 4, b.begin() + static_cast<std::ptrdiff_t>(at));
}

bool nameBlank(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0; }

// A track name: at most 40 bytes, one character per byte (Latin-1), trimmed.
std::string trackName(std::span<const std::uint8_t> data) {
  // Cut before trimming, so blanks left at the cut go too.
  data = data.first(std::min<std::size_t>(data.size(), 40));
  while (!data.empty() && nameBlank(data.front())) data = data.subspan(1);
  while (!data.empty() && nameBlank(data.back())) data = data.first(data.size() - 1);
  std::string out;
  for (std::uint8_t c : data) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 bytes from 0x80 up become two UTF-8 bytes: 0xE9 turns into 0xC3 0xA9. The result
      // can therefore be longer than 40 bytes.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Reads one track's events; an event that would run past the chunk ends the
// track, keeping the notes closed so far.
// `budget` counts down the notes all tracks may still hold; the reading stops
// when it runs out.
Track readTrack(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end,
                std::size_t& budget) {
  Track track;
  Reader r(bytes, start, end);
  std::uint64_t tick = 0;
  std::uint8_t running = 0;
  bool named = false;
  constexpr std::uint64_t CLOSED = ~std::uint64_t{0};
  // Start tick of each sounding note, by channel and pitch. There are 256 places per channel
  // because a pitch byte is used unmasked and may exceed 127.
  std::array<std::uint64_t, 16 * 256> open;
  open.fill(CLOSED);

  while (!r.atEnd()) {
    auto delta = r.vlq();
    if (!delta) break;
    tick += *delta;
    auto first = r.peek();
    if (!first) break;
    std::uint8_t status = running;
    // A byte with the top bit clear is already data under the previous status, so it is only
    // peeked at and left for the branch below to read.
    if (*first & 0x80) {
      status = *first;
      r.byte();
    }
    running = status;

    if (status == 0xFF) {
      auto type = r.byte();
      if (!type) break;
      auto length = r.vlq();
      // Checked before the name is taken, so the subspan below stays within the chunk.
      if (!length || *length > r.remaining()) break;
      if (*type == 0x03 && !named) {
        named = true;
        track.name = trackName(bytes.subspan(r.pos(), *length));
      }
      r.skip(*length);
    } else if (status == 0xF0 || status == 0xF7) {
      auto length = r.vlq();
      if (!length || !r.skip(*length)) break;
    } else if ((status & 0xF0) == 0x90 || (status & 0xF0) == 0x80) {
      auto pitch = r.byte();
      auto velocity = r.byte();
      if (!pitch || !velocity) break;
      std::uint64_t& began = open[(status & 0x0F) * 256 + *pitch];
      // A note-on with velocity 0 counts as a note-off. A second note-on for a pitch already
      // sounding changes nothing, so the note runs from its first start to the first note-off.
      if ((status & 0xF0) == 0x90 && *velocity > 0) {
        if (began == CLOSED) began = tick;
      } else if (began != CLOSED) {
        if (tick > began) {
          if (budget == 0) break;
          --budget;
          // Notes are stored as they end, not as they start, and one still open when the track
          // stops is never stored.
          track.notes.push_back({began, tick - began, *pitch});
        }
        began = CLOSED;
      }
    } else if ((status & 0xF0) == 0xA0 || (status & 0xF0) == 0xB0 || (status & 0xF0) == 0xE0) {
      if (!r.skip(2)) break;
    } else if ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) {
      if (!r.skip(1)) break;
    } else {
      break;  // no status yet, or one this reader does not know
    }
  }
  return track;
}

std::optional<MidiNotes> readMidi(std::span<const std::uint8_t> bytes,
                                  const std::vector<TimeSignature>& timeSignatures, int beatUnit) {
  // 14 bytes are the chunk id, its length and the three 16-bit header fields, so the fixed reads
  // below stay in range.
  if (bytes.size() < 14 || !isId(bytes, 0, "MThd")) return std::nullopt;
  const std::uint16_t division = be16(bytes, 12);
  if (division & 0x8000) return std::nullopt;  // SMPTE timing
  // A division of 0 is read as 480, which avoids dividing by zero further down.
  const double ticksPerQuarter = division == 0 ? 480 : division;
  const std::uint16_t announced = be16(bytes, 10);

  std::vector<Track> tracks;
  // One past the limit, so a file over it is known as such.
  std::size_t budget = MAX_MIDI_NOTES + 1;
  // The header's own length is used, so a header longer than six bytes is stepped over. 64 bits
  // keep a huge length from wrapping round.
  std::uint64_t pos = 8 + std::uint64_t{be32(bytes, 4)};
  int read = 0;
  // Each pass moves on by at least the eight bytes of a chunk head, so the loop ends even with
  // empty chunks. Only MTrk chunks count towards the announced number.
  while (read < announced && pos + 8 <= bytes.size()) {
    const std::size_t at = static_cast<std::size_t>(pos);
    const std::uint64_t length = be32(bytes, at + 4);
    const std::uint64_t end = std::min<std::uint64_t>(bytes.size(), pos + 8 + length);
    if (isId(bytes, at, "MTrk")) {
      tracks.push_back(readTrack(bytes, at + 8, static_cast<std::size_t>(end), budget));
      // The budget reaches 0 only at note MAX_MIDI_NOTES + 1. The caller then gets an empty result
      // marked tooLarge, distinct from the nullopt for a file without usable notes.
      if (budget == 0) return MidiNotes{.notes = {}, .tracks = 0, .tooLarge = true};
      ++read;
    }
    // Any other chunk is one this reader does not know: step over it.
    pos = end;
  }

  const int unit = effectiveBeatUnit(beatUnit, timeSignatures);
  // At 480 ticks to the quarter and a beat unit of 8, a tick is 2 / 480 of a beat, so 240 ticks
  // make one beat.
  const double beatsPerTick = unit / 4.0 / ticksPerQuarter;
  const std::vector<BarSegment> runs = barSegments(timeSignatures, unit);
  MidiNotes out;
  for (const Track& track : tracks) {
    if (track.notes.empty()) continue;
    // Staff numbers go only to tracks with notes, so they run from 0 without gaps.
    const int staff = out.tracks++;
    for (const RawNote& raw : track.notes) {
      const BarBeat at =
          beatIndexToBarBeat(static_cast<double>(raw.startTick) * beatsPerTick, runs);
      ScoreNote note;
      note.bar = at.bar;
      // Beats in a bar count from 1, while offBeats counts from 0.
      note.offBeats = at.beat - 1;
      // Very short notes are lengthened to 0.05 beats: with a unit of 4, 12 ticks of 480 would be
      // 0.025.
      note.durBeats = std::max(0.05, static_cast<double>(raw.lengthTicks) * beatsPerTick);
      note.midi = std::min(raw.pitch, 127);
      note.staff = staff;
      if (!track.name.empty()) note.staffName = track.name;
      out.notes.push_back(std::move(note));
    }
  }
  if (out.notes.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<MidiNotes> parseMidiNotes(std::span<const std::uint8_t> bytes,
                                        const std::vector<TimeSignature>& timeSignatures,
                                        int beatUnit) {
  // Every exception becomes nullopt, so a caller cannot tell it from a file that could not be
  // read.
  try {
    return readMidi(bytes, timeSignatures, beatUnit);
  } catch (...) {
    return std::nullopt;  // out of memory on a file claiming millions of notes
  }
}

// Views the same characters as bytes without copying them, so they must stay alive during the
// call.
std::optional<MidiNotes> parseMidiNotes(std::string_view bytes,
                                        const std::vector<TimeSignature>& timeSignatures,
                                        int beatUnit) {
  return parseMidiNotes(std::span<const std::uint8_t>(
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                        timeSignatures, beatUnit);
}

}  // namespace tf::files
