#pragma once
// The one dark theme of the application: its colours, palette and style
// sheet. Panels use the named colours for what they paint themselves and the
// object names and properties below for their widgets.

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

namespace tf::ui::theme {

inline const QColor BACKGROUND{0x16, 0x18, 0x1d};
inline const QColor PANEL{0x1f, 0x22, 0x29};
inline const QColor RAISED{0x2a, 0x2e, 0x37};
inline const QColor BORDER{0x3a, 0x3f, 0x4a};
inline const QColor TEXT{0xe6, 0xe8, 0xec};
inline const QColor MUTED{0x9a, 0xa1, 0xad};
inline const QColor ACCENT{0x5b, 0x9c, 0xf0};
// The playhead and the playing bar.
inline const QColor AMBER{0xf2, 0xb1, 0x3b};
// Within tolerance.
inline const QColor GOOD{0x4c, 0xc3, 0x7a};
// Outside tolerance, warnings and destructive items.
inline const QColor WARN{0xf0, 0x6a, 0x5a};
// A selected row's background, and a row whose sync point lands outside tolerance.
inline const QColor SELECTED{0x2a, 0x33, 0x44};
inline const QColor WARN_WASH{0xf0, 0x6a, 0x5a, 28};
// The update banner's background.
inline const QColor AMBER_WASH{0x3a, 0x2a, 0x12};
// The timeline's grab affordances while grabbed or hovered.
inline const QColor AMBER_BRIGHT{0xff, 0xb4, 0x54};
// Data readouts on the timeline: timecodes, the music wave, the score notes.
inline const QColor STEEL{0x8a, 0xb4, 0xd8};

// A shade laid over what lies before the picture, and the film lane's ground.
inline const QColor SHADE{0, 0, 0, 72};
inline const QColor FILM{0, 0, 0};
// The score view's bar washes: landed, missed, the playing bar.
inline const QColor GOOD_WASH{0x4c, 0xc3, 0x7a, 46};
inline const QColor MISS_WASH{0xf0, 0x6a, 0x5a, 52};
inline const QColor PLAYING_WASH{0xf2, 0xb1, 0x3b, 56};
// Barlines over an engraving.
inline const QColor BARLINE{0xe6, 0xe8, 0xec, 120};

// A colour as a style sheet writes it ("rgba(r, g, b, a)").
QString css(const QColor& c);

QPalette palette();
// The application style sheet with sizes multiplied by scale. Widgets opt in
// through object names ("toolbar", "coach", "toast", "banner", "popup",
// "overlay") and the dynamic properties "tone" ("good", "warn", "amber",
// "muted") and "flat" (a borderless tool button).
QString styleSheet(double scale);
// Sets the palette, the style sheet and the base font of the application.
void apply(QApplication& app, double scale);

}  // namespace tf::ui::theme
