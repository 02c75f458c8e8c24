#pragma once
// Change notification shared by the document store and the session: listeners
// are told once after each outermost operation that changed anything, and a
// subscription ends when its handle is dropped (or the notifier is gone).

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tf {

class Notifier;

class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  ~Subscription();
  void reset();

 private:
  friend class Notifier;
  std::weak_ptr<void> owner_;
  std::function<void()> drop_;
};

class Notifier {
 public:
  Notifier();
  [[nodiscard]] Subscription subscribe(std::function<void()> fn);
  // Tells every listener; a listener may subscribe or unsubscribe while told.
  void notify();

 private:
  struct Listeners;
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace tf
