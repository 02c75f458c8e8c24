#pragma once
// The engraver's SVG as QSvgRenderer can draw it, shared by the aligned view
// and the page.

#include <QByteArray>

namespace tf::ui::score {

// Replaces the nested <svg> (which QSvgRenderer ignores) with a group doing
// the same scaling, keeping its colour and font attributes.
QByteArray flattenNestedSvg(const QByteArray& svg);

}  // namespace tf::ui::score
