// A project whose file or folder name is not UTF-8 opens from the window: the
// toolkit's text for the path is taken back to the file system's bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <filesystem>
#include <string>

#include "../files/controller_rig.h"
#include "document/project_file.h"
#include "shell_app.h"
#include "ui/common/local_path.h"
#include "ui/common/platform.h"

namespace {

QString shown(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}

TEST(LocalPath, ANameThatIsNotUtf8OpensFromTheWindow) {
  tf::uitest::shellApp();
  tf::files::testing::ControllerRig rig;
  // Latin-1 bytes, as an older system or a copied archive leaves them.
  const std::string folder = rig.dir / "Caf\xe9";
  const std::string project = folder +
                              "/R\xe9"
                              "el 1.tallyframe";
  std::filesystem::create_directory(folder);
  tf::Cue cue = tf::defaultCue();
  cue.name = "latin";
  tf::files::testing::writeText(project, tf::serializeProjectFile({cue}, 0));
  ASSERT_TRUE(shown(project).contains(QChar(0xFFFD)));
  ASSERT_NE(QFile::encodeName(shown(project)).toStdString(), project) << "the text loses the bytes";

  // What a dialog or the command line hands over comes back to the file's bytes.
  EXPECT_EQ(tf::ui::localPathBytes(shown(project)), project);
  EXPECT_EQ(tf::ui::localPathBytes(QDir::toNativeSeparators(shown(project))), project);
  // A file still to be created keeps its typed name, in the folder's own bytes.
  EXPECT_EQ(tf::ui::localPathBytes(shown(folder) + QStringLiteral("/new.tallyframe")),
            folder + "/new.tallyframe");
  // UTF-8 names pass as they are.
  EXPECT_EQ(tf::ui::localPathBytes(QStringLiteral("/tmp/Caf\u00e9.tallyframe")),
            "/tmp/Caf\xc3\xa9.tallyframe");

  rig.files->openProjectPath(tf::ui::localPathBytes(shown(project)));
  EXPECT_EQ(rig.files->projectPath(), project);
  EXPECT_EQ(rig.store->cue().name, "latin");
  rig.store->setName("saved back");
  rig.clock.advance(tf::files::AUTOSAVE_DELAY);
  EXPECT_EQ(tf::deserializeProjectFile(tf::files::testing::readText(project)).cues[0].name,
            "saved back");
}

// The last project's path is kept in the settings as the bytes it is, so a
// name that is not UTF-8 reopens at the next launch; text stays text.
TEST(LocalPath, SettingsKeepAPathThatIsNotUtf8) {
  tf::uitest::shellApp();
  tf::ui::QtSettingsStore settings;
  const std::string key = "tf:testLocalPathBytes";
  for (const std::string& value : {std::string("/tmp/Caf\xe9/R\xe9"
                                               "el.tallyframe"),
                                   std::string("/tmp/Caf\xc3\xa9.tallyframe"), std::string()}) {
    settings.set(key, value);
    EXPECT_EQ(tf::ui::QtSettingsStore().get(key), value);
  }
  settings.remove(key);
  EXPECT_FALSE(settings.get(key).has_value());
}

}  // namespace
