#pragma once

// The product's identity, shared by the window, the command-line tool and the
// per-user data folder.
namespace tf::host {

inline constexpr const char* PRODUCT_NAME = "Tallyframe";
inline constexpr const char* PRODUCT_VERSION = "0.2.13";
inline constexpr const char* APP_IDENTIFIER = "com.quillhaven.tallyframe";

}  // namespace tf::host
