#pragma once
// Spotting lists chosen or dropped onto a panel: the open dialog and the read.

#include <QString>
#include <optional>
#include <string>

class QWidget;

namespace tf::ui {

struct UiContext;

// Asks for a spotting list (the context's dialogs, else Qt's); nullopt when cancelled.
std::optional<QString> chooseSpottingFile(UiContext& ctx, QWidget* parent);

struct SpottingFileText {
  std::optional<std::string> text;
  QString error;  // "Couldn't read {name}: {reason}" when text is empty
};

// Reads the file through the host. Marker exports arrive as UTF-8, UTF-16 or
// Windows-1252, so the bytes are decoded by their byte-order mark.
SpottingFileText readSpottingFile(UiContext& ctx, const QString& path);

}  // namespace tf::ui
