#include <gtest/gtest.h>

#include "document/project_file.h"

namespace tf {
namespace {

TEST(ProjectFile, PrintedTempoInTenthsIsAProjectSettingWrittenOnlyWhenSet) {
  ProjectMeta meta;
  meta.printTempoTenths = true;
  const std::string text = serializeProjectFile({defaultCue()}, 0, meta, {});
  EXPECT_NE(text.find("\"printedTempo\": \"tenths\""), std::string::npos) << text;
  EXPECT_TRUE(deserializeProjectFile(text).meta.printTempoTenths);

  // Whole BPM is the default and leaves the file as it was.
  const std::string plain = serializeProjectFile({defaultCue()}, 0, ProjectMeta{}, {});
  EXPECT_EQ(plain.find("printedTempo"), std::string::npos);
  EXPECT_EQ(plain.find("\"meta\""), std::string::npos);
  EXPECT_FALSE(deserializeProjectFile(plain).meta.printTempoTenths);
}

}  // namespace
}  // namespace tf
