/*
 * Builds the wording of the questions asked before a version is restored or sync points are
 * shifted in every cue; asking them is left to the caller.
 */
#include "ui/common/ui_context.h"

namespace tf::ui {

QString restoreVersionQuestion(const QString& name) {
  return QString::fromUtf8(
             "Restore \u201c%1\u201d? The current state is kept as a version first, "
             "so you can restore it from this panel.")
      .arg(name);
}

QString shiftAllCuesQuestion(int hits, int cues, int deltaFrames) {
  // QString::number already writes the minus sign, so only a positive shift needs its sign added.
  const QString frames =
      deltaFrames > 0 ? QStringLiteral("+%1").arg(deltaFrames) : QString::number(deltaFrames);
  return QStringLiteral(
             "Shift %1 sync point%2 across %3 cues by %4 frames?\n\nThis moves sync points in "
             "every cue. A version of the whole project is kept first, so you can restore it "
             "from this panel.")
      .arg(hits)
      .arg(hits == 1 ? QString() : QStringLiteral("s"))
      .arg(cues)
      .arg(frames);
}

}  // namespace tf::ui
