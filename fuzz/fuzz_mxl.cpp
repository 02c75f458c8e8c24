// libFuzzer target: parseMxlStructure (and so unpackMxl) on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "files/score_readers.h"
#include "fuzz_score_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tf::fuzz::checkImport(tf::files::parseMxlStructure(std::span<const std::uint8_t>(data, size)));
  return 0;
}
