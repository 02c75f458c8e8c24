/*
 * Checks that a marker list on disk comes back as decoded text, and that a path that can't be read
 * gives an error and no text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../../ui/src/shell/spotting_file.h"
#include "hit_list_env.h"

namespace tf::uitest {
namespace {

// Both the hit list and the recut panel read dropped or chosen lists here.
TEST(SpottingFile, ReadsThroughTheHostAndDecodesByByteOrderMark) {
  PanelEnv env;
  const auto path = env.dataDir / "markers-utf16.csv";
  {
    // The inner block closes the stream, so the bytes are flushed before the read.
    std::ofstream out(path, std::ios::binary);
    // FF FE marks little-endian UTF-16: each character's low byte comes first, then a zero.
    const unsigned char bytes[] = {0xFF, 0xFE, '0', 0, '1', 0, ':', 0, 'x', 0};
    out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  const auto file = ui::readSpottingFile(env.ctx, QString::fromStdString(path.string()));
  ASSERT_TRUE(file.text) << file.error.toStdString();
  EXPECT_EQ(*file.text, "01:x");

  const auto missing = ui::readSpottingFile(env.ctx, QStringLiteral("/no/such/list.csv"));
  EXPECT_FALSE(missing.text);
  EXPECT_TRUE(missing.error.startsWith(QStringLiteral("Couldn't read list.csv: ")))
      << missing.error.toStdString();
}

}  // namespace
}  // namespace tf::uitest
