// libFuzzer target: parseMscxStructure on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/score_readers.h"
#include "fuzz_score_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view carries an explicit length, so zero bytes inside the input reach the parser instead
  // of ending the text.
  tf::fuzz::checkImport(
      tf::files::parseMscxStructure(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
