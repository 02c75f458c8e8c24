// libFuzzer target: parseMidiNotes on arbitrary bytes, in 4/4 counted in
// quarters and in 7/8 then 3/4 counted in eighths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "files/midi_reader.h"

namespace {

void check(const std::optional<tf::files::MidiNotes>& r) {
  if (!r) return;
  if (r->notes.empty() || r->tracks < 1) std::abort();
  for (const tf::ScoreNote& n : r->notes) {
    if (n.midi < 0 || n.midi > 127 || n.staff < 0 || n.staff >= r->tracks ||
        !(n.durBeats >= 0.05) || n.offBeats < -1e-9)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check(tf::files::parseMidiNotes(bytes, {{1, 4, 4}}, 4));
  check(tf::files::parseMidiNotes(bytes, {{1, 7, 8}, {3, 3, 4}}, 8));
  return 0;
}
