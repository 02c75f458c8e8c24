#pragma once
// Installing the companion plugin into MuseScore's plugin folder
// (Documents/MuseScore4/Plugins/"Tallyframe Follow.qml") and refreshing an
// installed copy at launch so that it always matches the text this build ships.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/command_table.h"

namespace tf::bridge {

inline constexpr std::string_view PLUGIN_FILE_NAME = "Tallyframe Follow.qml";

// A known folder of the platform, or why it could not be resolved.
struct KnownFolder {
  std::optional<std::filesystem::path> path;
  std::string error;
};
using KnownFolderSource = std::function<KnownFolder()>;

// The user's Documents folder as the platform knows it. On Linux and other XDG
// systems: XDG_DOCUMENTS_DIR from the user-dirs file, else $HOME/Documents.
KnownFolder systemDocumentsFolder();
// The XDG rule with its environment lookup passed in (getenv-like: nullptr when unset).
KnownFolder xdgDocumentsFolder(const std::function<const char*(const char*)>& env);

// Documents/MuseScore4/Plugins/Tallyframe Follow.qml
std::filesystem::path pluginFilePath(const std::filesystem::path& documents);

// install_musescore_plugin: writes the text and answers the file's path.
host::Answer installMuseScorePlugin(const KnownFolderSource& documents,
                                    std::string_view pluginText);
// refresh_musescore_plugin: true when an installed copy differed and was rewritten;
// false when there is none (nothing is created) or it already matches byte for byte.
host::Answer refreshMuseScorePlugin(const KnownFolderSource& documents,
                                    std::string_view pluginText);

// Registers install_musescore_plugin and refresh_musescore_plugin with the shipped text.
void registerPluginCommands(host::CommandTable& table,
                            KnownFolderSource documents = systemDocumentsFolder);

}  // namespace tf::bridge
