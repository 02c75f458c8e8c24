#pragma once

#include <stdexcept>

namespace tf::updater {

// Why an update check, download or install stopped. The text names the cause
// for the error log; the user only ever sees the shell's general message.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tf::updater
