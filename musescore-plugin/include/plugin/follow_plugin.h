#pragma once
#include <string_view>

namespace tf::plugin {
// The text of "Tallyframe Follow.qml", exactly as shipped.
std::string_view followPluginQml();
}
