// Every input that once broke a reader's promise under fuzzing stays here,
// run through the same checks as the fuzz targets (tests/data/reliability/<reader>/).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "reader_properties.h"

namespace tf::fuzz {
namespace {

// Pairs a folder of saved inputs with the checks they must pass. The test loads each file in that
// folder whole and hands the same bytes to every check listed, and a check answers with an empty
// string when it finds no fault.
struct Reader {
  const char* folder;
  std::vector<std::function<std::string(std::string_view)>> checks;
};

std::string readAll(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored; a file that cannot be opened reads as "".
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ReaderRegressions, InputsThatOnceBrokeAReaderNowKeepItsPromises) {
  const std::vector<Reader> readers = {
      {"project", {projectFileFault, singleCueFault}},
      {"spotting", {spottingFault}},
      {"base64", {base64Fault}},
      {"timecode", {timecodeFault}},
      {"follow_request", {followRequestFault}},
  };
  const std::filesystem::path root =
      std::filesystem::path(TF_SOURCE_DIR) / "tests/data/reliability";
  int inputs = 0;
  for (const Reader& reader : readers) {
    // directory_iterator throws on a missing folder, so a reader without one is skipped.
    if (!std::filesystem::is_directory(root / reader.folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(root / reader.folder)) {
      const std::string bytes = readAll(entry.path());
      for (const auto& check : reader.checks)
        EXPECT_EQ(check(bytes), "") << entry.path().filename();
      ++inputs;
    }
  }
  // With a wrong root every folder would be skipped and no check run; this count makes that fail.
  EXPECT_GT(inputs, 0);
}

}  // namespace
}  // namespace tf::fuzz
