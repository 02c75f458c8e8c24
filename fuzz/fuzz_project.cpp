// libFuzzer target: the project reader on arbitrary text, both as a project
// file and as a single-cue document, with the save round trip checked.
#include "fuzz_checks.h"
#include "reader_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tf::fuzz::runCheck(data, size, tf::fuzz::projectFileFault);
  return tf::fuzz::runCheck(data, size, tf::fuzz::singleCueFault);
}
