#pragma once
// Paths between the toolkit's text and the file system's bytes.

#include <QString>
#include <string>

namespace tf::ui {

// The bytes of a local path as the file system names it. The toolkit holds
// file names as text, so a name that is not UTF-8 comes back from a dialog or
// the command line with U+FFFD where its own bytes were: each component that
// does not exist as written is matched against its folder's entries read as
// the toolkit reads them. A component without exactly one match (a file still
// to be created) is kept as written.
std::string localPathBytes(const QString& path);

}  // namespace tf::ui
