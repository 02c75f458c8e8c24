#pragma once
// Shared inside the session's source files: the operation guard.

#include <exception>

#include "session/session.h"

namespace tf {

// Brackets one public operation: listeners hear of it once, when the
// outermost operation ends (and not when it ends by an exception).
class Session::Op {
 public:
  explicit Op(Session& s) : s_(s), uncaught_(std::uncaught_exceptions()) { s_.beginOp(); }
  ~Op() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_) {
      --s_.opDepth_;
      return;
    }
    s_.endOp();
  }
  Op(const Op&) = delete;
  Op& operator=(const Op&) = delete;

 private:
  Session& s_;
  int uncaught_;
};

}  // namespace tf
