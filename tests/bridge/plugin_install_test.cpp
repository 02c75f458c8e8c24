// Installing and refreshing the companion plugin in MuseScore's plugin folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "bridge/plugin_install.h"
#include "host/command_table.h"
#include "plugin/follow_plugin.h"

namespace tf::bridge {
namespace {

namespace fs = std::filesystem;

// Binary mode and stream-buffer iterators keep each byte, whitespace included. A file that can't
// be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The length comes from the view, so embedded zero bytes are written too. The parent folder must
// exist. The stream closes on return, so a command run next sees the full content.
void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class PluginInstallTest : public ::testing::Test {
 protected:
  PluginInstallTest() {
    std::random_device rd;
    // The random suffix keeps tests running at the same time out of each other's folders. The path
    // is set before the commands are registered, because their folder lookup builds on it.
    dir = fs::temp_directory_path() / ("tf-plugin-" + std::to_string(rd()));
    fs::create_directories(dir / "Documents");
    registerPluginCommands(table, [this] { return KnownFolder{dir / "Documents", {}}; });
  }
  // Runs even when an ASSERT ends the test early, so the folder is cleaned up then as well.
  ~PluginInstallTest() override { fs::remove_all(dir); }

  // Spelled out here rather than asked of the installer, so a change to its folder or file name
  // fails the tests.
  fs::path installed() const {
    return dir / "Documents" / "MuseScore4" / "Plugins" / "Tallyframe Follow.qml";
  }

  fs::path dir;
  host::CommandTable table{1};
};

TEST_F(PluginInstallTest, InstallCreatesFoldersAndWritesTheShippedBytes) {
  host::Answer a = table.call("install_musescore_plugin");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.value(), installed().string());
  EXPECT_EQ(slurp(installed()), plugin::followPluginQml());
  // The embedded text is the plugin source file, byte for byte.
  EXPECT_EQ(slurp(fs::path(TF_SOURCE_DIR) / "musescore-plugin" / "Tallyframe Follow.qml"),
            plugin::followPluginQml());

  host::Answer again = table.call("install_musescore_plugin");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), a.value());
  EXPECT_EQ(slurp(installed()), plugin::followPluginQml());
  // One entry after two installs: the second replaced the first copy and left no temporary file
  // beside it.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()),
      1);
}

TEST_F(PluginInstallTest, RefreshRewritesOnlyAChangedCopy) {
  // Refresh is not a way to install: with no copy present it succeeds, answers false and creates
  // no folders.
  host::Answer never = table.call("refresh_musescore_plugin");
  ASSERT_TRUE(never.ok());
  EXPECT_EQ(never.value(), false);
  EXPECT_FALSE(fs::exists(dir / "Documents" / "MuseScore4"));

  ASSERT_TRUE(table.call("install_musescore_plugin").ok());
  EXPECT_EQ(table.call("refresh_musescore_plugin").value(), false);

  // The middle case needs its explicit length: 3 raw bytes plus the 8 of "not text" make 11, and
  // without it the string would end at the zero byte. An empty file counts as a changed copy, not
  // as a missing one.
  const std::string edited[] = {
      std::string(plugin::followPluginQml()) + "// my tweak\n",
      std::string("\xff\xfe\x00not text", 11),
      "",
  };
  for (const auto& bytes : edited) {
    spit(installed(), bytes);
    EXPECT_EQ(table.call("refresh_musescore_plugin").value(), true);
    EXPECT_EQ(slurp(installed()), plugin::followPluginQml());
    // A second refresh answers false, so the rewritten file is recognised as current and is not
    // written again each time.
    EXPECT_EQ(table.call("refresh_musescore_plugin").value(), false);
  }
}

TEST_F(PluginInstallTest, Failures) {
  host::CommandTable lost{1};
  // The lookup reports failure as a missing path plus a reason, and both commands put the same
  // prefix before that reason.
  registerPluginCommands(lost, [] { return KnownFolder{std::nullopt, "HOME is not set"}; });
  for (const char* cmd : {"install_musescore_plugin", "refresh_musescore_plugin"}) {
    host::Answer a = lost.call(cmd);
    ASSERT_FALSE(a.ok()) << cmd;
    EXPECT_EQ(a.error(), "no Documents folder: HOME is not set");
  }

  // A file where the MuseScore folder should be: the system's text, nothing written.
  spit(dir / "Documents" / "MuseScore4", "x");
  host::Answer blocked = table.call("install_musescore_plugin");
  ASSERT_FALSE(blocked.ok());
  // The wording belongs to the system and may vary, so the test asks just for some text.
  EXPECT_FALSE(blocked.error().empty());
  // Install fails on this layout, but refresh finds no installed copy and treats that as nothing
  // to do.
  EXPECT_EQ(table.call("refresh_musescore_plugin").value(), false);

  // A folder in the plugin file's place cannot be replaced.
  fs::remove(dir / "Documents" / "MuseScore4");
  // The blocking file had to go first, or these folders could not be created. The inner folder
  // makes the one in the plugin's place non-empty, so a plain remove can't clear it away.
  fs::create_directories(installed() / "inside");
  host::Answer refresh = table.call("refresh_musescore_plugin");
  ASSERT_FALSE(refresh.ok());
  EXPECT_TRUE(fs::is_directory(installed()));
}

TEST(DocumentsFolder, FollowsXdgUserDirs) {
  std::random_device rd;
  const fs::path home = fs::temp_directory_path() / ("tf-home-" + std::to_string(rd()));
  fs::create_directories(home / ".config");
  fs::create_directories(home / "cfg");
  std::map<std::string, std::string> env{{"HOME", home.string()}};
  // Works like getenv, with null for an unset name. It holds env by reference, so the edits below
  // take effect on the next call.
  auto lookup = [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };

  EXPECT_EQ(xdgDocumentsFolder(lookup).path, home / "Documents");  // no user-dirs file

  // The wanted key comes after a comment and another folder's key, so the reader must skip both.
  // $HOME in the value expands to the home folder.
  spit(home / ".config" / "user-dirs.dirs",
       "# written by "
       "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/"
       "Dokumente\"\n");
  EXPECT_EQ(xdgDocumentsFolder(lookup).path, home / "Dokumente");

  spit(home / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n");
  // The file under .config still names Dokumente, so getting /srv/papers shows that
  // XDG_CONFIG_HOME takes precedence. An absolute path is used as it stands.
  env["XDG_CONFIG_HOME"] = (home / "cfg").string();
  EXPECT_EQ(xdgDocumentsFolder(lookup).path, fs::path("/srv/papers"));

  // The configured file is still reachable and its path doesn't use $HOME, yet the lookup fails:
  // HOME is required in any case.
  env.erase("HOME");
  KnownFolder none = xdgDocumentsFolder(lookup);
  EXPECT_FALSE(none.path);
  EXPECT_EQ(none.error, "HOME is not set");
  // The checks above are EXPECTs, so a failed one does not skip this cleanup.
  fs::remove_all(home);
}

}  // namespace
}  // namespace tf::bridge
