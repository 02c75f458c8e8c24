// MusicXML and MuseScore score readers: meters, tempi, bar count, rehearsal
// marks, fermata bars and the sounding notes.
#include "files/score_readers.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "score_text.h"
#include "timing/meter.h"
#include "timing/rounding.h"

namespace tf::files {

namespace {

using pugi::xml_node;

// ---- XML walking (iterative: a deeply nested file must not exhaust the stack)

bool named(xml_node n, std::string_view name) {
  // The type test comes first because other kinds of node, such as processing instructions, can
  // carry a name too. Letter case counts here.
  return n.type() == pugi::node_element && name == n.name();
}

bool namedNoCase(xml_node n, std::string_view name) {
  return n.type() == pugi::node_element && equalsNoCase(n.name(), name);
}

// The next node after `n` in document order that still lies inside `root`.
xml_node nextInside(xml_node n, xml_node root) {
  // Goes down before it goes sideways, and climbs when a branch is used up. The climb stops at
  // root, so root's own siblings are not reached; an empty node ends the walk.
  if (xml_node c = n.first_child()) return c;
  while (n && n != root) {
    if (xml_node s = n.next_sibling()) return s;
    n = n.parent();
  }
  return {};
}

// Calls f(element) for every element below root in document order until f
// answers false.
template <class F>
void forEachElementBelow(xml_node root, F&& f) {
  // The root itself is not passed to f. Starting at root gives its first child, or nothing when it
  // has no children.
  for (xml_node n = nextInside(root, root); n; n = nextInside(n, root)) {
    if (n.type() == pugi::node_element && !f(n)) return;
  }
}

// Searches at any depth and takes the first match in document order. When nothing matches, the
// result is an empty node, on which pugixml calls are harmless, so callers may search on from it
// without a test.
xml_node firstBelow(xml_node root, std::string_view name) {
  xml_node found;
  forEachElementBelow(root, [&](xml_node n) {
    if (name != n.name()) return true;
    found = n;
    return false;
  });
  return found;
}

bool hasBelow(xml_node root, std::string_view name) {
  return static_cast<bool>(firstBelow(root, name));
}

// Looks at direct children alone, unlike firstBelow, so a same-named element nested deeper is not
// mistaken for the parent's own.
xml_node firstChild(xml_node parent, std::string_view name) {
  for (xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (named(c, name)) return c;
  return {};
}

// All character data inside an element, in document order.
std::string wholeText(xml_node root) {
  // An empty node gives an empty text, so the result of a failed search can be passed straight in.
  // Text split by inner markup is joined: an "A" inside a bold element followed by "1" reads as
  // "A1".
  std::string out;
  if (!root) return out;
  for (xml_node n = nextInside(root, root); n; n = nextInside(n, root)) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  }
  return out;
}

std::string trimmedText(xml_node n) { return std::string(trim(wholeText(n))); }

// A child's leading integer, for `duration` and the like (0 when missing).
long long childInt(xml_node parent, std::string_view name) {
  // A child without a leading integer also counts as 0, which the note readers then treat as no
  // duration.
  return leadingInt(wholeText(firstChild(parent, name))).value_or(0);
}

// Numbers in a score can exceed int; they are held at its limits because a plain cast would change
// their value.
int clampToInt(long long v) {
  return static_cast<int>(
      std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Scores nest a dozen elements deep. A document nested far deeper is no score,
// and refusing it keeps every search below an element linear in the file size.
constexpr int MAX_XML_DEPTH = 256;

// Walks the tree with a counter and no recursion, so the check itself cannot run out of stack. The
// document node is depth 0, its root element 1, and text nodes count as a level as well.
bool withinDepth(const pugi::xml_document& doc) {
  const xml_node root = doc;
  xml_node n = root;
  int depth = 0;
  for (;;) {
    if (xml_node c = n.first_child()) {
      if (++depth > MAX_XML_DEPTH) return false;
      n = c;
      continue;
    }
    // Climbs out of finished branches until a node with a next sibling turns up, giving back one
    // level per step so that depth stays the true depth of n.
    while (n != root && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (n == root) return true;
    n = n.next_sibling();
  }
}

// Parses the text into doc; on failure, the reader's answer: `noMemory` when
// the XML reader cannot run at all, `malformed` when the text is no document.
std::optional<ImportResult> parseXml(pugi::xml_document& doc, std::string_view text,
                                     const char* noMemory, const char* malformed) {
  // The size is tested before parsing, so no tree is built for a text over the limit.
  if (text.size() > MAX_SCORE_TEXT_BYTES)
    return ImportResult::failure("This score is too large to read (over " +
                                 std::to_string(MAX_SCORE_TEXT_BYTES >> 20) + " MB of text)");
  // pugixml reads no DTD and resolves no external entity; the DOCTYPE is skipped.
  const pugi::xml_parse_result r =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (r.status == pugi::status_out_of_memory || r.status == pugi::status_internal_error)
    return ImportResult::failure(noMemory);
  // The depth can be checked only once the tree exists, and must be checked before any reader
  // starts its nested searches.
  if (!r || !withinDepth(doc)) return ImportResult::failure(malformed);
  // No value means success. The nodes handed out later are handles into doc, so doc has to outlive
  // them.
  return std::nullopt;
}

// ---- the running state shared by both readers

constexpr double TEMPO_EPSILON = 1e-6;
// The finest note value a pickup bar is counted in.
constexpr long long MAX_PICKUP_DENOMINATOR = 64;
// Far above any playable tempo, and low enough that counting it again in a
// beat unit of up to 64 stays finite.
constexpr double MAX_READ_TEMPO = 1e300;

// Collects the structure while a reader moves through the bars. Calls must come in rising bar
// order, and within a bar meter() goes before pickup() or irregular(), which compare against the
// meter in force. The tempo follows, then gradualChange(). finish() comes last and fills in what
// the score left out at bar 1.
class StructureWalk {
 public:
  ImportedStructure s;

  // A meter read in this bar (nullopt when the bar has none, or none valid).
  void meter(int bar, std::optional<std::pair<long long, long long>> sig) {
    // A meter with a zero or negative number takes the same path as a bar without one, so a
    // pending return to the old meter still happens.
    if (sig && sig->first > 0 && sig->second > 0) {
      const int n = clampToInt(sig->first), d = clampToInt(sig->second);
      // The first meter with a usable denominator sets the beat unit for the whole score; later
      // meters leave it alone, since tempi and note positions are counted in it.
      if (!beatUnitKnown_ && d >= MIN_BEAT_UNIT && d <= MAX_BEAT_UNIT) setBeatUnit(d);
      // A repeated meter adds no entry unless a pickup or irregular bar came before. After 4/4
      // with a 1/4 pickup in bar 1, bar 2 needs a 4/4 entry of its own even though num_ and den_
      // never changed.
      if (n != num_ || d != den_ || restorePending_) {
        s.timeSignatures.push_back({bar, n, d});
        num_ = n;
        den_ = d;
        restorePending_ = false;
      }
    } else if (restorePending_) {
      // Before any meter was read the bars run in the default 4/4.
      s.timeSignatures.push_back(num_ > 0 ? TimeSignature{bar, num_, den_}
                                          : TimeSignature{bar, 4, 4});
      restorePending_ = false;
    }
  }

  // A MusicXML pickup bar of the given real length in quarter notes, shorter
  // than the meter in force. It is counted in the meter's beats when it holds
  // a whole number of them (a quarter in 4/4 is 1/4), else in the smallest
  // note value that holds it exactly (an eighth in 4/4 is 1/8, a dotted eighth
  // 3/16), down to 64ths, so every later bar starts where the score has it.
  // Answers the meter given to the bar; none when the length is no pickup.
  std::optional<TimeSignature> pickup(int bar, double quarters) {
    // Written as !(quarters > 0) so that NaN is refused along with zero and negative lengths.
    if (den_ <= 0 || num_ <= 0 || !(quarters > 0) || !std::isfinite(quarters)) return std::nullopt;
    // Divided durations are rarely exact in floating point, so a value this close to an integer
    // passes as whole.
    auto whole = [](double v) { return std::abs(v - std::round(v)) <= 1e-9 * std::max(1.0, v); };
    long long d = den_;
    if (!whole(quarters * static_cast<double>(d) / 4)) {
      d = 0;
      // Tries note values from the whole note down by halves and keeps the first that fits, so the
      // denominator is the smallest possible.
      for (long long k = 1; k <= MAX_PICKUP_DENOMINATOR && d == 0; k *= 2)
        if (whole(quarters * static_cast<double>(k) / 4)) d = k;
      // Not a sum of note values (a tuplet's share): the nearest 64th.
      if (d == 0) d = std::max<long long>(den_, MAX_PICKUP_DENOMINATOR);
    }
    // Three sixteenths of a quintuplet last 0.6 quarters. No note value fits, so d is 64 and 0.6 *
    // 64 / 4 = 9.6 rounds to 10, giving 10/64; the loop below reduces that to 5/32.
    long long n = static_cast<long long>(roundHalfUp(quarters * static_cast<double>(d) / 4));
    // Reduction stops at the meter's own denominator, so a pickup of two quarters in 4/4 stays 2/4
    // and does not become 1/2.
    while (d > den_ && n % 2 == 0 && d % 2 == 0 && n > 0) {
      n /= 2;
      d /= 2;
    }
    // Shorter than the bar: n/d < num/den.
    if (n <= 0 || !(static_cast<double>(n) * den_ < static_cast<double>(num_) * d))
      return std::nullopt;
    const TimeSignature sig{bar, clampToInt(n), clampToInt(d)};
    s.timeSignatures.push_back(sig);
    // num_ and den_ keep the written meter, so the next call of meter() can put it back.
    restorePending_ = true;
    return sig;
  }

  // The meter in force, none before the first.
  std::optional<std::pair<int, int>> currentMeter() const {
    if (num_ <= 0 || den_ <= 0) return std::nullopt;
    return std::pair{num_, den_};
  }

  // A MuseScore bar whose actual length differs from its meter.
  void irregular(int bar, long long n, long long d) {
    if (n <= 0 || d <= 0) return;
    const int ni = clampToInt(n), di = clampToInt(d);
    // The comparison is by numbers, not by length: a 2/2 bar under 4/4 is recorded as a change.
    if (ni == num_ && di == den_) return;
    // If the bar also brought a new meter, the list now holds two entries for it. Order matters
    // then: readMscxNotes lets the later entry win.
    s.timeSignatures.push_back({bar, ni, di});
    restorePending_ = true;
  }

  void tempoQuarters(int bar, double quarterBpm) {
    // Both tests are negated so that NaN fails them too.
    if (!(quarterBpm > 0) || !(quarterBpm < MAX_READ_TEMPO)) return;
    // Quarters per minute become beats of the score's unit: 120 with beat unit 8 is 120 * 8 / 4 =
    // 240.
    const double t = quarterBpm * s.beatUnit / 4;
    if (!std::isfinite(t)) return;
    // A tempo that is merely repeated adds no event. lastTempo_ starts at -1, so the first
    // positive tempo differs from it and is kept.
    if (std::abs(t - lastTempo_) > TEMPO_EPSILON) {
      s.tempoEvents.push_back({bar, t, false, std::nullopt, std::nullopt});
      lastTempo_ = t;
    }
  }

  // A gradual tempo change starting in this bar: ramps from the tempo in force.
  void gradualChange(int bar) {
    // With no tempo read so far there is nothing to ramp from, and the change is dropped.
    if (s.tempoEvents.empty()) return;
    TempoEvent& last = s.tempoEvents.back();
    // When the latest event lies in an earlier bar, a new one repeats its tempo here so that the
    // ramp starts at this bar. A tempo read in this same bar simply becomes the start of the ramp.
    if (last.startBar < bar) {
      s.tempoEvents.push_back({bar, last.tempo, true, std::nullopt, std::nullopt});
    } else {
      last.ramp = true;
    }
  }

  void fermata(int bar) {
    // Bars arrive in rising order, so comparing with the last entry is enough to keep a bar from
    // being listed twice.
    if (s.fermataBars.empty() || s.fermataBars.back() != bar) s.fermataBars.push_back(bar);
  }

  void mark(int bar, std::string text) {
    if (!text.empty()) s.marks.push_back({bar, std::move(text)});
  }

  // Makes sure both lists are non-empty and begin at bar 1. It has to run before notes are read
  // from a MuseScore file, as those need a meter for every bar.
  void finish(int measureCount) {
    s.measureCount = measureCount;
    if (s.timeSignatures.empty()) {
      s.timeSignatures.push_back(DEFAULT_TIME_SIGNATURE);
    } else if (s.timeSignatures.front().startBar > 1) {
      s.timeSignatures.insert(s.timeSignatures.begin(), DEFAULT_TIME_SIGNATURE);
    }
    if (s.tempoEvents.empty()) {
      s.tempoEvents.push_back({1, DEFAULT_TEMPO, false, std::nullopt, std::nullopt});
    } else if (s.tempoEvents.front().startBar > 1) {
      // The first tempo is carried back to the start: a score whose first tempo is 90 in bar 5
      // also runs at 90 from bar 1. The added event is no ramp.
      s.tempoEvents.insert(s.tempoEvents.begin(),
                           {1, s.tempoEvents.front().tempo, false, std::nullopt, std::nullopt});
    }
  }

 private:
  // Tempi read before the first meter were counted in quarters; count them
  // again in the beat unit now known.
  void setBeatUnit(int unit) {
    beatUnitKnown_ = true;
    // A quarter tempo of 120 read before a 6/8 becomes 120 * 8 / 4 = 240 eighths.
    const double factor = unit / 4.0;
    for (TempoEvent& e : s.tempoEvents) e.tempo *= factor;
    // The last tempo is scaled along with the events, or the next comparison in tempoQuarters()
    // would mix two units. The -1 for "none yet" stays as it is.
    if (lastTempo_ > 0) lastTempo_ *= factor;
    s.beatUnit = unit;
  }

  // The written meter in force, 0 until one is read. Pickup and irregular bars do not change it.
  int num_ = 0;
  int den_ = 0;
  // True while the latest entry in the list holds for one bar alone and the written meter still
  // has to be put back.
  bool restorePending_ = false;
  // Counted in the score's beat unit, like the events it is compared with.
  double lastTempo_ = -1;
  bool beatUnitKnown_ = false;
};

// ---- MusicXML

std::optional<std::pair<long long, long long>> musicXmlMeter(xml_node measure) {
  // The first time element under attributes speaks for the bar. Its numbers may be zero or
  // negative here; meter() sorts those out.
  xml_node time;
  forEachElementBelow(measure, [&](xml_node n) {
    if (!named(n, "time") || !named(n.parent(), "attributes")) return true;
    time = n;
    return false;
  });
  if (!time) return std::nullopt;
  const auto beats = leadingInt(wholeText(firstBelow(time, "beats")));
  const auto type = leadingInt(wholeText(firstBelow(time, "beat-type")));
  if (!beats || !type) return std::nullopt;
  return std::pair{*beats, *type};
}

// The divisions a measure declares in its attributes (0 when none is positive).
long long declaredDivisions(xml_node measure) {
  // The first declaration decides. An answer of 0 tells the callers to go on with the divisions
  // they already have.
  long long found = 0;
  forEachElementBelow(measure, [&](xml_node n) {
    if (!named(n, "divisions") || !named(n.parent(), "attributes")) return true;
    found = leadingInt(wholeText(n)).value_or(0);
    return false;
  });
  return found > 0 ? found : 0;
}

// Follows the write position through the bar and keeps the furthest point reached, because a later
// voice may end earlier. With 2 divisions, a half note (4), a backup of 4 and a quarter (2) put
// the cursor at 4, 0 and 2; the longest is 4, which is 2 quarters. The divisions must be positive.
double measureQuarters(xml_node measure, long long divisions) {
  double cursor = 0, longest = 0;
  for (xml_node c = measure.first_child(); c; c = c.next_sibling()) {
    if (named(c, "backup")) {
      cursor -= static_cast<double>(childInt(c, "duration"));
    } else if (named(c, "forward")) {
      // A chord note starts with the note before it and a grace note takes no time, so neither
      // moves the cursor.
      cursor += static_cast<double>(childInt(c, "duration"));
    } else if (named(c, "note") && !firstChild(c, "chord") && !firstChild(c, "grace")) {
      cursor += static_cast<double>(childInt(c, "duration"));
    }
    longest = std::max(longest, cursor);
  }
  return longest / static_cast<double>(divisions);
}

// A fermata counts when it belongs to a note's notations; one on a barline does not. The walk
// stops at the first hit, so the flag is not overwritten by the elements after it.
bool noteFermata(xml_node measure) {
  bool found = false;
  forEachElementBelow(measure, [&](xml_node n) {
    found =
        named(n, "fermata") && named(n.parent(), "notations") && named(n.parent().parent(), "note");
    return !found;
  });
  return found;
}

// Prefers the sound element, whose tempo is already in quarters per minute, and falls back on the
// printed metronome mark when there is none or its number cannot be read.
std::optional<double> musicXmlQuarterTempo(xml_node measure) {
  std::optional<double> fromSound;
  bool soundSeen = false;
  xml_node metronome;
  forEachElementBelow(measure, [&](xml_node n) {
    if (!soundSeen && named(n, "sound")) {
      if (pugi::xml_attribute a = n.attribute("tempo")) {
        // Set even if the number turns out unreadable, so the first tempo attribute is the one
        // that counts and later ones are not consulted.
        soundSeen = true;
        fromSound = leadingDecimal(a.value());
      }
    }
    if (!metronome && named(n, "metronome")) metronome = n;
    return !(soundSeen && metronome);
  });
  if (fromSound) return fromSound;
  if (!metronome) return std::nullopt;
  xml_node unitNode = firstBelow(metronome, "beat-unit");
  xml_node perMinuteNode = firstBelow(metronome, "per-minute");
  // A metronome that equates two note values has no per-minute number and therefore gives no
  // tempo.
  if (!unitNode || !perMinuteNode) return std::nullopt;
  const std::string unit = trimmedText(unitNode);
  const auto perMinute = leadingDecimal(wholeText(perMinuteNode));
  if (!perMinute) return std::nullopt;
  double factor = 1;
  if (unit == "whole")
    factor = 4;
  else if (unit == "half")
    factor = 2;
  else if (unit == "quarter")
    factor = 1;
  else if (unit == "eighth")
    factor = 0.5;
  else if (unit == "16th")
    factor = 0.25;
  const double dot = hasBelow(metronome, "beat-unit-dot") ? 1.5 : 1;
  // Half = 60 gives 60 * 2 = 120 quarters per minute, and dotted quarter = 60 gives 60 * 1 * 1.5 =
  // 90.
  return *perMinute * factor * dot;
}

// Semitones above C for a natural note, upper-case letters only. The answer -1 makes the caller
// leave the note out, though its duration still counts.
int stepSemitone(std::string_view step) {
  static constexpr std::pair<char, int> table[] = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5},
                                                   {'G', 7}, {'A', 9}, {'B', 11}};
  if (step.size() != 1) return -1;
  for (auto [letter, semitone] : table)
    if (step[0] == letter) return semitone;
  return -1;
}

int clampMidi(double v) {
  // The negated test sends NaN to 0 as well, which a cast to int could not handle.
  if (!(v > 0)) return 0;
  return v > 127 ? 127 : static_cast<int>(v);
}

// Refusal of a score with more notes than MAX_SCORE_NOTES.
ImportResult tooManyNotes() {
  return ImportResult::failure("This score is too large to read (over " +
                               std::to_string(MAX_SCORE_NOTES) + " notes)");
}

// The remark for a score longer than MAX_BAR bars, whose later bars were left out.
void barsLeftOut(ImportedStructure& s, std::size_t bars) {
  // The count has to be taken before the bar list is cut to MAX_BAR, or the remark would never
  // appear.
  if (bars > static_cast<std::size_t>(MAX_BAR))
    s.remarks.push_back("the score has " + std::to_string(bars) + " bars; only the first " +
                        std::to_string(MAX_BAR) + " were read");
}

// False when the parts hold more than MAX_SCORE_NOTES notes.
bool readMusicXmlNotes(xml_node root, const std::vector<xml_node>& parts, int beatUnit,
                       std::vector<ScoreNote>& out) {
  std::map<std::string, std::string> partNames;
  forEachElementBelow(root, [&](xml_node n) {
    if (named(n, "score-part") && named(n.parent(), "part-list")) {
      std::string id = std::string(trim(n.attribute("id").value()));
      std::string name = trimmedText(firstChild(n, "part-name"));
      // emplace keeps the first name when two parts share an id.
      if (!id.empty() && !name.empty()) partNames.emplace(std::move(id), std::move(name));
    }
    return true;
  });

  // Parts are numbered in document order, and a part without notes still uses up its number.
  int staff = 0;
  for (xml_node part : parts) {
    std::optional<std::string> staffName;
    if (auto it = partNames.find(std::string(trim(part.attribute("id").value())));
        it != partNames.end())
      staffName = it->second;
    // Divisions and key run on from bar to bar but start afresh with each part.
    long long divisions = 1;
    int key = 0;
    int bar = 0;
    for (xml_node measure = part.first_child(); measure; measure = measure.next_sibling()) {
      if (!namedNoCase(measure, "measure")) continue;
      if (++bar > MAX_BAR) break;
      if (long long d = declaredDivisions(measure); d > 0) divisions = d;
      // Turns divisions into beats. With 2 divisions per quarter and beat unit 8 the factor is 8 /
      // 4 / 2 = 1, so a quarter of duration 2 lasts 2 eighth beats.
      const double toBeats = beatUnit / 4.0 / static_cast<double>(divisions);
      double cursor = 0, lastOnset = 0;
      for (xml_node c = measure.first_child(); c; c = c.next_sibling()) {
        const double duration = static_cast<double>(childInt(c, "duration"));
        if (named(c, "attributes")) {
          if (xml_node keyNode = firstChild(c, "key")) {
            const std::string fifths = trimmedText(firstChild(keyNode, "fifths"));
            // Without a readable number the key in force stays.
            if (auto v = leadingInt(fifths))
              key = static_cast<int>(std::clamp<long long>(*v, -7, 7));
          }
        } else if (named(c, "backup")) {
          cursor -= duration;
        } else if (named(c, "forward")) {
          cursor += duration;
        } else if (named(c, "note")) {
          // Skipping here leaves both the cursor and lastOnset untouched, so a following chord
          // note still finds its main note.
          if (firstChild(c, "grace")) continue;
          const bool chord = static_cast<bool>(firstChild(c, "chord"));
          const double onset = chord ? lastOnset : cursor;
          xml_node pitch = firstChild(c, "pitch");
          // A rest or an unpitched note writes nothing, yet still moves the cursor further down.
          if (pitch && duration > 0) {
            const std::string step = trimmedText(firstChild(pitch, "step"));
            const auto octave = leadingInt(wholeText(firstChild(pitch, "octave")));
            const int semitone = stepSemitone(step);
            if (semitone >= 0 && octave) {
              const double alterRaw =
                  leadingDecimal(wholeText(firstChild(pitch, "alter"))).value_or(0);
              // Fractions of a semitone are rounded to a whole one, and a value that is not finite
              // counts as no alteration.
              const double alter = std::isfinite(alterRaw) ? roundHalfUp(alterRaw) : 0;
              const double octaveClamped =
                  static_cast<double>(std::clamp<long long>(*octave, -100, 100));
              ScoreNote note;
              note.bar = bar;
              note.offBeats = onset * toBeats;
              note.durBeats = duration * toBeats;
              // C4 is (4 + 1) * 12 + 0 = 60, and B flat 3 is (3 + 1) * 12 + 11 - 1 = 58.
              note.midi = clampMidi((octaveClamped + 1) * 12 + semitone + alter);
              note.staff = staff;
              note.staffName = staffName;
              note.step = step;
              note.alter = static_cast<int>(std::clamp(alter, -1e6, 1e6));
              note.keyFifths = key;
              // A note in the middle of a tie has both a start and a stop; the stop is what
              // mergeTiedNotes needs.
              for (xml_node tie = c.first_child(); tie; tie = tie.next_sibling()) {
                if (named(tie, "tie") && std::string_view(tie.attribute("type").value()) == "stop")
                  note.tieStop = true;
              }
              out.push_back(std::move(note));
              // Checked after each note, so the list never grows more than one past the limit
              // before reading stops.
              if (out.size() > MAX_SCORE_NOTES) return false;
            }
          }
          if (!chord) {
            // Chord notes follow their main note, so the onset is remembered before the cursor
            // moves past it.
            lastOnset = cursor;
            cursor += duration;
          }
        }
      }
    }
    ++staff;
  }
  return true;
}

// Reads the structure from the first part and the notes from all parts. The notes come second
// because their positions are counted in the beat unit that the walk through the bars establishes.
ImportResult readMusicXml(std::string_view text) {
  pugi::xml_document doc;
  if (auto failed = parseXml(doc, text, "Could not parse the file as XML",
                             "This does not look like a MusicXML file"))
    return *failed;
  xml_node root = doc.document_element();
  const std::string rootName = lowerAscii(root.name());
  const bool partwise = rootName.find("score-partwise") != std::string::npos;
  const bool timewise = rootName.find("score-timewise") != std::string::npos;
  if (!partwise && !timewise)
    return ImportResult::failure(
        "Not a MusicXML score (export from MuseScore as uncompressed MusicXML)");
  if (rootName.find("timewise") != std::string::npos)
    return ImportResult::failure("Timewise MusicXML is not supported yet");

  std::vector<xml_node> parts;
  forEachElementBelow(root, [&](xml_node n) {
    if (named(n, "part")) parts.push_back(n);
    return true;
  });
  if (parts.empty()) return ImportResult::failure("No parts found in the score");
  std::vector<xml_node> measures;
  // The first part alone decides how many bars the score has and what their meters and tempi are.
  for (xml_node c = parts.front().first_child(); c; c = c.next_sibling())
    if (namedNoCase(c, "measure")) measures.push_back(c);
  if (measures.empty()) return ImportResult::failure("No measures found");
  const std::size_t allBars = measures.size();
  if (allBars > static_cast<std::size_t>(MAX_BAR)) measures.resize(MAX_BAR);

  StructureWalk walk;
  // Divisions stay in force until a measure declares new ones, so a later
  // implicit bar is measured in the divisions of the bars before it.
  long long divisions = 1;
  int bar = 0;
  for (xml_node measure : measures) {
    ++bar;
    if (long long d = declaredDivisions(measure); d > 0) divisions = d;
    // The meter goes first, as the pickup test below measures the bar against it.
    walk.meter(bar, musicXmlMeter(measure));
    if (std::string_view(measure.attribute("implicit").value()) == "yes") {
      // Holds for an implicit bar anywhere in the score, such as one split by a repeat; the meter
      // comes back with the bar after it.
      walk.pickup(bar, measureQuarters(measure, divisions));
    } else if (bar == 1) {
      // Some notation programs write a pickup without marking it implicit: a
      // first bar with content that is shorter than its meter is one too.
      const auto meter = walk.currentMeter();
      // This reading is a guess, so it leaves a remark, which a bar marked implicit does not. An
      // empty first bar has length 0 and is no pickup.
      if (auto sig = walk.pickup(bar, measureQuarters(measure, divisions)); sig && meter) {
        walk.s.remarks.push_back("bar 1 read as a " + std::to_string(sig->numerator) + "/" +
                                 std::to_string(sig->denominator) + " pickup (shorter than its " +
                                 std::to_string(meter->first) + "/" +
                                 std::to_string(meter->second) + ")");
      }
    }
    if (noteFermata(measure)) walk.fermata(bar);
    forEachElementBelow(measure, [&](xml_node n) {
      if (named(n, "rehearsal")) {
        // Climbs from the mark towards the measure and accepts it if a direction lies on the way,
        // however deep the mark sits.
        for (xml_node p = n.parent(); p && p != measure; p = p.parent()) {
          if (named(p, "direction")) {
            walk.mark(bar, trimmedText(n));
            break;
          }
        }
      }
      return true;
    });
    // Comes after meter(), so a tempo in the bar of the first meter is counted in the right unit
    // from the start.
    if (auto q = musicXmlQuarterTempo(measure)) walk.tempoQuarters(bar, *q);
  }
  walk.finish(static_cast<int>(measures.size()));
  if (!readMusicXmlNotes(root, parts, walk.s.beatUnit, walk.s.notes)) return tooManyNotes();
  // Runs over the full list, since the tie flags that guide the merging are cleared in its result.
  walk.s.notes = mergeTiedNotes(walk.s.notes);
  barsLeftOut(walk.s, allBars);
  return ImportResult::success(std::move(walk.s));
}

// ---- MuseScore

double durationWholeNotes(std::string_view type) {
  // Fractions of a whole note. An unknown type gives 0, and a chord of that value is skipped
  // without moving the position.
  static constexpr std::pair<std::string_view, double> table[] = {
      {"breve", 2.0},     {"whole", 1.0},     {"half", 0.5},
      {"quarter", 0.25},  {"eighth", 0.125},  {"16th", 1.0 / 16},
      {"32nd", 1.0 / 32}, {"64th", 1.0 / 64}, {"128th", 1.0 / 128}};
  for (auto [name, value] : table)
    if (type == name) return value;
  return 0;
}

double dotFactor(xml_node element) {
  const long long dots = std::clamp<long long>(childInt(element, "dots"), 0, 60);
  // One dot gives 2 - 1/2 = 1.5 and two give 2 - 1/4 = 1.75. The clamp keeps a negative or absurd
  // count from spoiling the power.
  return 2 - std::pow(2.0, -static_cast<double>(dots));
}

// The `len` attribute of an irregular MuseScore bar: digits "/" digits.
std::optional<std::pair<long long, long long>> measureLen(xml_node measure) {
  pugi::xml_attribute a = measure.attribute("len");
  if (!a) return std::nullopt;
  const std::string_view v = trim(a.value());
  const auto slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto n = digitsOnly(v.substr(0, slash));
  const auto d = digitsOnly(v.substr(slash + 1));
  // Without two positive numbers the bar counts as regular and keeps its meter.
  if (!n || !d || *n <= 0 || *d <= 0) return std::nullopt;
  return std::pair{*n, *d};
}

std::optional<std::pair<long long, long long>> mscxMeter(xml_node measure) {
  // Searched at any depth, because the signature may sit inside a voice and not directly in the
  // measure.
  xml_node sig = firstBelow(measure, "TimeSig");
  if (!sig) return std::nullopt;
  const auto n = leadingInt(wholeText(firstBelow(sig, "sigN")));
  const auto d = leadingInt(wholeText(firstBelow(sig, "sigD")));
  if (!n || !d) return std::nullopt;
  return std::pair{*n, *d};
}

std::optional<double> mscxQuartersPerSecond(xml_node measure) {
  xml_node tempo;
  forEachElementBelow(measure, [&](xml_node n) {
    // The two names differ only in case: the lower-case child holds the number, the capitalised
    // parent is the tempo mark. The value is in quarters per second, so the caller turns 2 into
    // 120 per minute.
    if (!named(n, "tempo") || !named(n.parent(), "Tempo")) return true;
    tempo = n;
    return false;
  });
  if (!tempo) return std::nullopt;
  return leadingDecimal(wholeText(tempo));
}

// A rehearsal mark's text: its `text` child (newer files put an id element
// beside it), else everything inside the mark.
std::string rehearsalText(xml_node mark) {
  if (xml_node t = firstChild(mark, "text")) return trimmedText(t);
  return trimmedText(mark);
}

// MuseScore marks a grace chord by an element inside it, which may lie at any depth. Such a chord
// takes no time in the bar.
bool isGraceChord(xml_node chord) {
  bool grace = false;
  forEachElementBelow(chord, [&](xml_node n) {
    const std::string_view name = n.name();
    grace = name == "acciaccatura" || name == "appoggiatura" || name == "grace4" ||
            name == "grace8" || name == "grace16" || name == "grace32";
    return !grace;
  });
  return grace;
}

bool continuesTie(xml_node note) {
  bool tie = false;
  forEachElementBelow(note, [&](xml_node n) {
    // A tie with a prev child comes from an earlier note, so this note continues it. A note that
    // merely starts a tie does not qualify.
    tie = named(n, "Spanner") && std::string_view(n.attribute("type").value()) == "Tie" &&
          static_cast<bool>(firstChild(n, "prev"));
    return !tie;
  });
  return tie;
}

// Positions run in whole notes from the start of the bar and are multiplied by the beat unit on
// output: a quarter with beat unit 8 is 0.25 * 8 = 2 beats. Each voice starts again at 0.
void readMscxVoice(xml_node voice, int bar, double barWholeNotes, int beatUnit, int staff,
                   const std::optional<std::string>& staffName, std::vector<ScoreNote>& out) {
  double position = 0, tuplet = 1;
  for (xml_node c = voice.first_child(); c; c = c.next_sibling()) {
    if (named(c, "Tuplet")) {
      const auto normal = leadingInt(wholeText(firstChild(c, "normalNotes")));
      const auto actual = leadingInt(wholeText(firstChild(c, "actualNotes")));
      if (normal && actual && *normal > 0 && *actual > 0)
        tuplet = static_cast<double>(*normal) / static_cast<double>(*actual);
    } else if (named(c, "endTuplet")) {
      tuplet = 1;
    } else if (named(c, "Rest")) {
      const std::string type = trimmedText(firstChild(c, "durationType"));
      position +=
          type == "measure" ? barWholeNotes : durationWholeNotes(type) * dotFactor(c) * tuplet;
    } else if (named(c, "Chord")) {
      if (isGraceChord(c)) continue;
      const double value =
          durationWholeNotes(trimmedText(firstChild(c, "durationType"))) * dotFactor(c) * tuplet;
      if (!(value > 0)) continue;
      for (xml_node n = c.first_child(); n; n = n.next_sibling()) {
        if (!named(n, "Note")) continue;
        const auto pitch = leadingInt(wholeText(firstChild(n, "pitch")));
        if (!pitch) continue;
        ScoreNote note;
        note.bar = bar;
        note.offBeats = position * beatUnit;
        note.durBeats = value * beatUnit;
        note.midi = static_cast<int>(std::clamp<long long>(*pitch, 0, 127));
        note.staff = staff;
        if (staffName && !staffName->empty()) note.staffName = staffName;
        note.tieStop = continuesTie(n);
        // Stops one note past the limit on purpose: the extra note is how readMscx learns that the
        // score is too large.
        if (out.size() >= MAX_SCORE_NOTES + 1) return;
        out.push_back(std::move(note));
      }
      // Moves once for the whole chord, after its notes have shared one onset.
      position += value;
    }
  }
}

void readMscxNotes(xml_node root, const std::vector<std::vector<xml_node>>& staves,
                   const ImportedStructure& s, std::vector<ScoreNote>& out) {
  // Names are listed by staff, not by part, so they can be looked up with the staff's index.
  std::vector<std::string> names;
  forEachElementBelow(root, [&](xml_node n) {
    if (!named(n, "Part")) return true;
    std::string name;
    // A trackName wins whenever it exists, even an empty one; the instrument's longName is looked
    // at only without it.
    if (xml_node track = firstBelow(n, "trackName")) {
      name = trimmedText(track);
    } else {
      forEachElementBelow(n, [&](xml_node i) {
        if (!named(i, "Instrument")) return true;
        if (xml_node longName = firstChild(i, "longName")) {
          name = trimmedText(longName);
          return false;
        }
        return true;
      });
    }
    std::size_t count = 0;
    for (xml_node c = n.first_child(); c; c = c.next_sibling())
      if (named(c, "Staff")) ++count;
    // A part with two staves, such as a piano, enters its name twice. A part that lists none still
    // takes one place, which keeps the later names in step.
    names.insert(names.end(), std::max<std::size_t>(count, 1), name);
    return true;
  });

  for (std::size_t staff = 0; staff < staves.size(); ++staff) {
    std::optional<std::string> staffName;
    // A staff beyond the list of names, or with an empty one, is left without a name.
    if (staff < names.size() && !names[staff].empty()) staffName = names[staff];
    int bar = 0;
    // The meter in force walks forward with the bars: one pass per staff.
    TimeSignature sig = DEFAULT_TIME_SIGNATURE;
    std::size_t nextSig = 0;
    for (xml_node measure : staves[staff]) {
      ++bar;
      // Relies on the entries being in bar order. All entries up to this bar are consumed and the
      // last one wins, so a bar with both a new meter and an irregular length gets the irregular
      // length.
      while (nextSig < s.timeSignatures.size() && s.timeSignatures[nextSig].startBar <= bar)
        sig = s.timeSignatures[nextSig++];
      const double length = static_cast<double>(sig.numerator) / sig.denominator;
      bool voices = false;
      for (xml_node v = measure.first_child(); v; v = v.next_sibling()) {
        if (!named(v, "voice")) continue;
        voices = true;
        readMscxVoice(v, bar, length, s.beatUnit, static_cast<int>(staff), staffName, out);
      }
      // Some files put the notes straight into the measure without voice elements; the measure is
      // then read as a single voice.
      if (!voices)
        readMscxVoice(measure, bar, length, s.beatUnit, static_cast<int>(staff), staffName, out);
    }
  }
}

// Takes meters, tempi and marks from the first staff with measures and the notes from all of them.
// The notes are read after finish(), when the meter list covers the score from bar 1.
ImportResult readMscx(std::string_view text) {
  pugi::xml_document doc;
  if (auto failed = parseXml(doc, text, "Could not parse the MuseScore file",
                             "This does not look like a MuseScore score"))
    return *failed;
  xml_node root = doc.document_element();
  if (!named(root, "museScore"))
    return ImportResult::failure("This does not look like a MuseScore score");

  std::vector<std::vector<xml_node>> staves;
  forEachElementBelow(root, [&](xml_node n) {
    if (!named(n, "Staff")) return true;
    std::vector<xml_node> measures;
    for (xml_node c = n.first_child(); c; c = c.next_sibling())
      if (named(c, "Measure")) measures.push_back(c);
    // Staff elements also occur inside a part's description, where they hold no measures; dropping
    // those leaves the staves with music.
    if (!measures.empty()) staves.push_back(std::move(measures));
    return true;
  });
  if (staves.empty()) return ImportResult::failure("No measures found");
  // Taken before the cut below, as the remark about left-out bars needs the full count.
  const std::size_t allBars = staves.front().size();
  for (auto& measures : staves)
    if (measures.size() > static_cast<std::size_t>(MAX_BAR)) measures.resize(MAX_BAR);

  StructureWalk walk;
  int bar = 0;
  for (xml_node measure : staves.front()) {
    ++bar;
    walk.meter(bar, mscxMeter(measure));
    // Follows meter(), because the actual length is compared with the meter just read.
    if (auto len = measureLen(measure)) walk.irregular(bar, len->first, len->second);
    if (auto qps = mscxQuartersPerSecond(measure)) walk.tempoQuarters(bar, *qps * 60);
    // Has to come after the tempo, so that a ramp in a bar with its own tempo starts from that
    // tempo and not from the previous one.
    if (hasBelow(measure, "GradualTempoChange")) walk.gradualChange(bar);
    if (hasBelow(measure, "Fermata")) walk.fermata(bar);
    forEachElementBelow(measure, [&](xml_node n) {
      if (named(n, "RehearsalMark")) walk.mark(bar, rehearsalText(n));
      return true;
    });
  }
  walk.finish(static_cast<int>(staves.front().size()));
  readMscxNotes(root, staves, walk.s, walk.s.notes);
  // Tested before merging, since the reader stopped early and the notes beyond the limit were
  // never read.
  if (walk.s.notes.size() > MAX_SCORE_NOTES) return tooManyNotes();
  walk.s.notes = mergeTiedNotes(walk.s.notes);
  barsLeftOut(walk.s, allBars);
  return ImportResult::success(std::move(walk.s));
}

// The position key of tie merging: the bar and the beats to four decimals.
std::pair<int, std::string> positionKey(int bar, double beats) {
  // Positions are compared as text so that rounding noise does not matter: 0.99999999 and 1 both
  // become "1.0000".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, beats, std::chars_format::fixed, 4);
  // A number too long for the buffer gets a placeholder in its key.
  if (ec != std::errc()) return {bar, "?"};
  return {bar, std::string(buf, end)};
}

}  // namespace

// Joins tied pieces within a bar into one longer note and clears the tie flags. Two pieces join
// when they share staff and pitch and the second starts where the first ends, so a piece must come
// later in the list than the one it continues.
std::vector<ScoreNote> mergeTiedNotes(const std::vector<ScoreNote>& notes) {
  struct Kept {
    // An index into the result, where the earlier piece is lengthened in place.
    std::size_t index;
    std::pair<int, std::string> end;
  };
  std::vector<ScoreNote> out;
  out.reserve(notes.size());
  std::map<std::pair<int, int>, Kept> kept;
  for (const ScoreNote& n : notes) {
    const std::pair<int, int> voiceKey{n.staff, n.midi};
    auto it = kept.find(voiceKey);
    if (n.tieStop && it != kept.end() && positionKey(n.bar, n.offBeats) == it->second.end) {
      out[it->second.index].durBeats += n.durBeats;
      // The end moves along with the length. Pieces at beats 0, 1 and 2 of one beat each thus give
      // one note of 3 beats: the end goes from 1 to 2 to 3.
      it->second.end = positionKey(n.bar, n.offBeats + n.durBeats);
      continue;
    }
    ScoreNote copy = n;
    copy.tieStop = false;
    // A note whose tie finds no matching predecessor is kept as a note of its own.
    out.push_back(std::move(copy));
    // The newest note replaces the older one of the same staff and pitch, so a tie can continue
    // the most recent one alone.
    kept.insert_or_assign(voiceKey,
                          Kept{out.size() - 1, positionKey(n.bar, n.offBeats + n.durBeats)});
  }
  return out;
}

// Turns exceptions from the reader into a failed result, so callers have one kind of error to
// handle. Running out of memory gets its own message.
ImportResult parseMusicXmlStructure(std::string_view text) {
  try {
    return readMusicXml(text);
  } catch (const std::bad_alloc&) {
    return ImportResult::failure("Could not parse the file as XML");
  } catch (...) {
    return ImportResult::failure("This does not look like a MusicXML file");
  }
}

// Also receives the text that the .mscz reader unpacks, and like the MusicXML entry point answers
// exceptions with a failed result.
ImportResult parseMscxStructure(std::string_view text) {
  try {
    return readMscx(text);
  } catch (const std::bad_alloc&) {
    return ImportResult::failure("Could not parse the MuseScore file");
  } catch (...) {
    return ImportResult::failure("This does not look like a MuseScore score");
  }
}

}  // namespace tf::files
