/*
 * Turns the shared colour constants and a scale factor into the look of the whole application.
 * apply is the entry point: it sets the Fusion style, then the palette, the font and finally the
 * style sheet. The palette covers what widgets paint from colour roles, while the sheet adds
 * borders, spacing and states, with pixel sizes that follow the scale. Nothing is cached here, so
 * a new scale takes effect by calling apply again.
 */
#include "ui/common/theme.h"

#include <QApplication>
#include <QFont>
#include <cmath>

namespace tf::ui::theme {

// Keeps the alpha channel, written as 0 to 255, the integer form Qt style sheets accept: opaque
// black gives "rgba(0, 0, 0, 255)".
QString css(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}

// Two roles may share one colour on purpose: HighlightedText takes the background colour so that
// selected text stands out against the accent behind it.
QPalette palette() {
  QPalette p;
  p.setColor(QPalette::Window, BACKGROUND);
  p.setColor(QPalette::WindowText, TEXT);
  p.setColor(QPalette::Base, PANEL);
  p.setColor(QPalette::AlternateBase, RAISED);
  p.setColor(QPalette::Text, TEXT);
  p.setColor(QPalette::PlaceholderText, MUTED);
  p.setColor(QPalette::Button, RAISED);
  p.setColor(QPalette::ButtonText, TEXT);
  p.setColor(QPalette::Highlight, ACCENT);
  p.setColor(QPalette::HighlightedText, BACKGROUND);
  p.setColor(QPalette::ToolTipBase, RAISED);
  p.setColor(QPalette::ToolTipText, TEXT);
  p.setColor(QPalette::BrightText, AMBER);
  p.setColor(QPalette::Link, ACCENT);
  // The calls above name no colour group and so set a role for every group, disabled included.
  // These three must come after them, or the muted colours would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, MUTED);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, MUTED);
  p.setColor(QPalette::Disabled, QPalette::WindowText, MUTED);
  return p;
}

// Fills a template with %NAME% tokens. Lengths written as tokens follow the scale, while literal
// ones such as the 1px borders stay the same at any scale.
QString styleSheet(double scale) {
  // Rounds to whole pixels and never goes below 1, so that a small scale can't make a length
  // vanish. At scale 0.5, 5 becomes 2.5 and rounds to 3, and 2 becomes 1. The 1L matches the long
  // that lround returns, which std::max needs.
  auto px = [scale](double v) { return QString::number(std::max(1L, std::lround(v * scale))); };
  // name() gives "#rrggbb" without alpha, so a translucent colour would come out opaque here.
  auto c = [](const QColor& color) { return color.name(); };
  // Between equally specific rules the later one wins, so the focus borders near the end override
  // the hover borders above them; keep them last. The spin box arrows are triangles made from
  // borders of a box with no size, and the right padding of the spin boxes leaves room for their
  // buttons.
  QString s = QStringLiteral(R"(
* { font-size: %FONT%px; }
QWidget { color: %TEXT%; }
QMainWindow, #shell { background: %BG%; }
QToolTip { background: %RAISED%; color: %TEXT%; border: 1px solid %BORDER%; padding: %P4%px; }
QPushButton, QToolButton {
  background: %RAISED%; color: %TEXT%; border: 1px solid %BORDER%;
  border-radius: %P4%px; padding: %P4%px %P10%px; min-height: %P16%px;
}
QPushButton:hover, QToolButton:hover { border-color: %ACCENT%; }
QPushButton:pressed, QToolButton:pressed, QToolButton:checked { background: %BORDER%; }
QPushButton:disabled, QToolButton:disabled { color: %MUTED%; border-color: %RAISED%; }
QToolButton[flat="true"] { background: transparent; border: none; padding: %P4%px %P6%px; }
QToolButton[flat="true"]:hover { background: %RAISED%; }
QToolButton[flat="true"]:checked { color: %AMBER%; }
QToolButton[tab="true"] { border-radius: 0; border-bottom: 2px solid transparent; color: %MUTED%; }
QToolButton[tab="true"]:checked { color: %TEXT%; border-bottom: 2px solid %AMBER%; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox {
  background: %PANEL%; color: %TEXT%; border: 1px solid %BORDER%;
  border-radius: %P4%px; padding: %P2%px %P6%px; selection-background-color: %ACCENT%;
}
QLineEdit:focus, QPlainTextEdit:focus, QComboBox:focus { border-color: %ACCENT%; }
QSpinBox, QDoubleSpinBox { padding-right: %P18%px; }
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button {
  subcontrol-origin: border; width: %P16%px; border-left: 1px solid %BORDER%; background: %RAISED%;
}
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: %P4%px; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: %P4%px; }
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover,
QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover { background: %BORDER%; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow {
  width: 0; height: 0; border-left: %P4%px solid transparent; border-right: %P4%px solid transparent;
  border-bottom: %P5%px solid %TEXT%;
}
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow {
  width: 0; height: 0; border-left: %P4%px solid transparent; border-right: %P4%px solid transparent;
  border-top: %P5%px solid %TEXT%;
}
QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:disabled,
QDoubleSpinBox::up-arrow:off { border-bottom-color: %MUTED%; }
QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off, QDoubleSpinBox::down-arrow:disabled,
QDoubleSpinBox::down-arrow:off { border-top-color: %MUTED%; }
QLineEdit[invalid="true"] { border-color: %WARN%; }
QCheckBox { spacing: %P6%px; }
QCheckBox::indicator {
  width: %P14%px; height: %P14%px; border: 1px solid %MUTED%; border-radius: %P2%px;
  background: %PANEL%;
}
QCheckBox::indicator:hover, QCheckBox::indicator:focus { border-color: %ACCENT%; }
QCheckBox::indicator:checked { background: %AMBER%; border-color: %AMBER%; }
QCheckBox::indicator:disabled { border-color: %BORDER%; }
QTabWidget::pane { border: 1px solid %BORDER%; border-radius: %P4%px; background: %PANEL%; }
QTabBar::tab { background: %BG%; color: %MUTED%; padding: %P6%px %P12%px; border: none; }
QTabBar::tab:selected { color: %TEXT%; border-bottom: 2px solid %AMBER%; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QScrollBar:vertical { background: %BG%; width: %P10%px; }
QScrollBar::handle:vertical { background: %BORDER%; border-radius: %P4%px; min-height: %P20%px; }
QScrollBar:horizontal { background: %BG%; height: %P10%px; }
QScrollBar::handle:horizontal { background: %BORDER%; border-radius: %P4%px; min-width: %P20%px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QSplitter::handle { background: %BORDER%; }
QSplitter::handle:horizontal { width: %P2%px; }
QSplitter::handle:hover { background: %MUTED%; }
#toolbar { background: %PANEL%; border-bottom: 1px solid %BORDER%; }
#brand { color: %AMBER%; font-weight: bold; letter-spacing: 2px; }
#fileName { color: %MUTED%; }
#stageSlot { background: %BG%; }
#workArea { background: %BG%; }
#coach { background: %PANEL%; color: %MUTED%; border-top: 1px solid %BORDER%; padding: %P6%px %P12%px; }
#toast { background: %RAISED%; color: %TEXT%; border: 1px solid %AMBER%; border-radius: %P6%px; padding: %P8%px %P14%px; }
#banner { background: #3a2a12; color: %AMBER%; border-bottom: 1px solid %AMBER%; padding: %P6%px %P12%px; }
#popup { background: %RAISED%; border: 1px solid %BORDER%; border-radius: %P6%px; }
#popup QToolButton { background: transparent; border: none; text-align: left; padding: %P4%px %P10%px; }
#popup QToolButton:hover { background: %BORDER%; }
#popup QToolButton[danger="true"] { color: %WARN%; }
#overlayBackdrop { background: rgba(0, 0, 0, 150); }
#overlay { background: %PANEL%; border: 1px solid %BORDER%; border-radius: %P8%px; }
#overlayTitle { font-size: %TITLE%px; font-weight: bold; }
#groupTitle { color: %AMBER%; font-weight: bold; }
#hint { color: %MUTED%; }
#logText { font-family: monospace; background: %BG%; }
*[tone="good"] { color: %GOOD%; }
*[tone="warn"] { color: %WARN%; }
*[tone="amber"] { color: %AMBER%; }
*[tone="muted"] { color: %MUTED%; }
QSpinBox:focus, QDoubleSpinBox:focus, QTextEdit:focus { border-color: %ACCENT%; }
QPushButton:focus, QToolButton:focus, QToolButton[flat="true"]:focus, #popup QToolButton:focus {
  border: 1px solid %AMBER%;
}
QTabBar::tab:focus { color: %AMBER%; }
)");
  // replace edits s in place and returns it, which lets the calls chain. The closing "%" is part
  // of each token, so "%P2%" can't match inside "%P20%" and the order of the calls doesn't matter.
  // A new token in the template needs its own line here, or it stays in the sheet as plain text.
  s.replace("%FONT%", px(13))
      .replace("%TITLE%", px(17))
      .replace("%P2%", px(2))
      .replace("%P4%", px(4))
      .replace("%P5%", px(5))
      .replace("%P6%", px(6))
      .replace("%P8%", px(8))
      .replace("%P10%", px(10))
      .replace("%P12%", px(12))
      .replace("%P14%", px(14))
      .replace("%P16%", px(16))
      .replace("%P18%", px(18))
      .replace("%P20%", px(20))
      .replace("%BG%", c(BACKGROUND))
      .replace("%PANEL%", c(PANEL))
      .replace("%RAISED%", c(RAISED))
      .replace("%BORDER%", c(BORDER))
      .replace("%TEXT%", c(TEXT))
      .replace("%MUTED%", c(MUTED))
      .replace("%ACCENT%", c(ACCENT))
      .replace("%AMBER%", c(AMBER))
      .replace("%GOOD%", c(GOOD))
      .replace("%WARN%", c(WARN));
  return s;
}

void apply(QApplication& app, double scale) {
  app.setStyle(QStringLiteral("Fusion"));
  app.setPalette(palette());
  QFont font = app.font();
  // Sized in pixels with the same base of 13 as the sheet's %FONT%, so the two agree at normal
  // scales: at 1.25, 16.25 rounds to 16. The floor of 6 keeps text from shrinking to nothing.
  font.setPixelSize(std::max(6, static_cast<int>(std::lround(13 * scale))));
  app.setFont(font);
  app.setStyleSheet(styleSheet(scale));
}

}  // namespace tf::ui::theme
