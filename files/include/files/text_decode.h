#pragma once
// Turning the bytes of a text file written elsewhere into UTF-8.

#include <string>
#include <string_view>

namespace tf::files {

// Decodes a text file by its byte-order mark: UTF-8, UTF-16 LE or UTF-16 BE
// (the mark itself is dropped). Without a mark the bytes are taken as UTF-8
// when they are valid UTF-8; otherwise a Pro Tools session text written on
// macOS is Mac Roman and everything else Windows-1252. Malformed sequences
// after a mark become U+FFFD; the result is always valid UTF-8.
std::string decodeTextBytes(std::string_view bytes);

// Whether the bytes are a Pro Tools session text ("SESSION NAME:" first)
// written on macOS: its lines end in a bare LF or CR, where the Windows
// version ends them in CR LF.
bool isMacSessionText(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool isValidUtf8(std::string_view bytes);

}  // namespace tf::files
