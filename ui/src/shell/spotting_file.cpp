/*
 * Gets a spotting list into the app in two separate steps: a dialog yields a path or nothing, and
 * the host then reads that path's bytes, which come back as decoded text or as a readable error.
 */
#include "shell/spotting_file.h"

#include <QFileDialog>
#include <QFileInfo>
#include <string_view>

#include "files/host_port.h"
#include "files/text_decode.h"
#include "host/command_table.h"
#include "ui/common/ui_context.h"

namespace tf::ui {

using files::decodeTextBytes;

std::optional<QString> chooseSpottingFile(UiContext& ctx, QWidget* parent) {
  if (ctx.dialogs) {
    const auto path = ctx.dialogs->openFile({"Spotting list", {"csv", "tsv", "txt", "edl"}});
    if (!path) return std::nullopt;
    return QString::fromStdString(*path);
  }
  const QString p = QFileDialog::getOpenFileName(
      parent, QString(), QString(), QStringLiteral("Spotting list (*.csv *.tsv *.txt *.edl)"));
  if (p.isEmpty()) return std::nullopt;
  return p;
}

SpottingFileText readSpottingFile(UiContext& ctx, const QString& path) {
  const host::Answer a = ctx.host.call("read_media_bytes", {{"path", path.toStdString()}});
  // An answer can succeed and still carry no bytes, so both are tested, and the second case
  // reports "no data".
  if (!a.ok() || !a.isBytes()) {
    return {std::nullopt,
            QStringLiteral("Couldn't read %1: %2")
                .arg(QFileInfo(path).fileName(),
                     a.ok() ? QStringLiteral("no data") : QString::fromStdString(a.error()))};
  }
  const host::Bytes& bytes = a.data();
  // The view borrows the answer's bytes, so decoding has to happen while the answer is still
  // alive.
  return {
      decodeTextBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
      {}};
}

}  // namespace tf::ui
