// libFuzzer target: the strict Base64 decoder, and encoding arbitrary bytes.
#include "fuzz_checks.h"
#include "reader_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tf::fuzz::runCheck(data, size, tf::fuzz::base64Fault);
}
