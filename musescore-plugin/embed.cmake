# Turns the plugin's QML file into a C++ byte array, byte for byte.
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _n "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE "${OUT}" "#include <cstddef>\n#include <string_view>\nnamespace tf::plugin {\nstatic const unsigned char kBytes[] = {${_bytes} 0};\nstd::string_view followPluginQml() { return {reinterpret_cast<const char*>(kBytes), ${_n}}; }\n}\n")
