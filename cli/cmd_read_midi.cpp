// tallyframe-cli read-midi FILE [--meter N/D] [--beat-unit U] [--json]: the
// notes a MIDI mockup yields, laid onto a meter as a cue would lay them.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_common.h"
#include "cli_files.h"
#include "document/json_text.h"
#include "files/midi_reader.h"
#include "timing/meter.h"

namespace {

// The meter stays text here; it is checked while parsing and converted in runReadMidi.
struct ReadMidiOptions {
  std::string file;
  std::string meter = "4/4";
  std::optional<int> beatUnit;
  bool json = false;
};

// "N/D" with two positive whole numbers (numerator up to 99, denominator up to 64).
std::optional<tf::TimeSignature> parseMeter(const std::string& text) {
  const auto slash = text.find('/');
  // Refuses text with no slash and text with nothing before or after it, such as "44", "/4" and
  // "4/".
  if (slash == std::string::npos || slash == 0 || slash + 1 >= text.size()) return std::nullopt;
  // At most two digits are accepted, so v can't exceed 99 or overflow. "12" builds up as 1, then
  // 12; "07" reads as 7; "0" fails the range test.
  auto number = [](const std::string& s, int max) -> std::optional<int> {
    if (s.empty() || s.size() > 2) return std::nullopt;
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v < 1 || v > max) return std::nullopt;
    return v;
  };
  const auto n = number(text.substr(0, slash), 99);
  // Everything after the first slash goes in, so "3/4/4" passes "4/4" and is refused for its
  // length.
  const auto d = number(text.substr(slash + 1), 64);
  if (!n || !d) return std::nullopt;
  return tf::TimeSignature{1, *n, *d};
}

// A beat count for people: at most three decimals, no trailing zeros ("0.948", "2").
std::string beatsText(double beats) {
  // "%.3f" puts a point before its three decimals, so for a finite value the trimming stops there
  // and zeros of the whole part survive: 10 becomes "10.000", then "10.", then "10". A value of
  // 0.9476 gives "0.948".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", beats);
  std::string out = buf;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

void runReadMidi(const ReadMidiOptions& opts) {
  // Dereferenced without a test because the text is either the default "4/4" or has passed the
  // same parseMeter in the option's check.
  const tf::TimeSignature meter = *parseMeter(opts.meter);
  const std::vector<tf::TimeSignature> meters{meter};
  // A cue counts in its bar-1 denominator unless told otherwise.
  const int beatUnit = opts.beatUnit.value_or(meter.denominator);
  const auto read = tf::files::parseMidiNotes(tf::cli::readFileBytes(opts.file), meters, beatUnit);
  if (!read) throw tf::cli::Failure("Couldn't read that MIDI file");

  // Returns after the document, so none of the readable lines mix with the JSON.
  if (opts.json) {
    tf::Json notes = tf::Json::array();
    for (const auto& n : read->notes) {
      tf::Json note = {{"bar", n.bar},
                       {"offBeats", tf::jsonNumber(n.offBeats)},
                       {"durBeats", tf::jsonNumber(n.durBeats)},
                       {"midi", n.midi},
                       {"staff", n.staff}};
      // A note without a staff name has no such key, rather than a null.
      if (n.staffName) note["staffName"] = *n.staffName;
      notes.push_back(std::move(note));
    }
    std::cout << tf::dumpJson(
                     {{"count", read->notes.size()}, {"tracks", read->tracks}, {"notes", notes}})
              << "\n";
    return;
  }
  std::cout << "Read " << read->notes.size() << " notes from " << read->tracks << " track"
            << (read->tracks == 1 ? "" : "s") << " (" << meter.numerator << "/" << meter.denominator
            << ", beat unit " << beatUnit << ")\n";
  for (const auto& n : read->notes) {
    // offBeats counts from 0 at the bar line while people count beats from 1, so 0 is shown as
    // beat 1 and 2.5 as beat 3.5.
    const tf::BarBeat at{n.bar, n.offBeats + 1, 0};
    // The singular is chosen by the printed text and not by the number, so a length of 1.0001,
    // shown as "1", still reads "1 beat".
    std::cout << tf::formatBarBeat(at) << "  midi " << n.midi << "  " << beatsText(n.durBeats)
              << (beatsText(n.durBeats) == "1" ? " beat" : " beats") << "  staff " << n.staff;
    if (n.staffName) std::cout << " " << *n.staffName;
    std::cout << "\n";
  }
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto opts = std::make_shared<ReadMidiOptions>();
  auto* sub = app.add_subcommand("read-midi", "The notes of a MIDI mockup, in bars and beats");
  sub->add_option("FILE", opts->file, "Standard MIDI File")->required();
  // The check returns an empty string to accept and a message to refuse, as CLI11 expects.
  sub->add_option("--meter", opts->meter, "Meter of the cue from bar 1, N/D (default 4/4)")
      ->check([](const std::string& text) {
        return parseMeter(text) ? std::string() : "meter must be N/D, e.g. 3/4 (N 1..99, D 1..64)";
      });
  // Left empty when not given, so that runReadMidi can fall back to the meter's denominator, which
  // isn't known until --meter has been read.
  sub->add_option("--beat-unit", opts->beatUnit,
                  "Note value the beats count (default: the meter's denominator)")
      ->check(CLI::Range(tf::MIN_BEAT_UNIT, tf::MAX_BEAT_UNIT));
  sub->add_flag("--json", opts->json, "Print one JSON object: count, tracks, notes");
  sub->callback([opts] { runReadMidi(*opts); });
});

}  // namespace
