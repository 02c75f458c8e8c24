#include "document/notifier.h"

#include <algorithm>

namespace tf {

struct Notifier::Listeners {
  std::uint64_t next = 1;
  // Shared so that telling walks a copy of the list without copying a function.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const std::function<void()>>>> fns;
};

Subscription::Subscription(Subscription&& o) noexcept
    : owner_(std::move(o.owner_)), drop_(std::move(o.drop_)) {
  o.drop_ = nullptr;
}

Subscription& Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    reset();
    owner_ = std::move(o.owner_);
    drop_ = std::move(o.drop_);
    o.drop_ = nullptr;
  }
  return *this;
}

Subscription::~Subscription() { reset(); }

void Subscription::reset() {
  if (drop_ && !owner_.expired()) drop_();
  drop_ = nullptr;
  owner_.reset();
}

Notifier::Notifier() : listeners_(std::make_shared<Listeners>()) {}

Subscription Notifier::subscribe(std::function<void()> fn) {
  const auto id = listeners_->next++;
  listeners_->fns.emplace_back(id, std::make_shared<const std::function<void()>>(std::move(fn)));
  Subscription sub;
  std::weak_ptr<Listeners> weak = listeners_;
  sub.owner_ = listeners_;
  sub.drop_ = [weak, id] {
    if (auto l = weak.lock()) {
      std::erase_if(l->fns, [id](const auto& p) { return p.first == id; });
    }
  };
  return sub;
}

void Notifier::notify() {
  // Walk a copy: a listener may subscribe or unsubscribe while being told.
  const auto fns = listeners_->fns;
  for (const auto& [id, fn] : fns) {
    if (*fn) (*fn)();
  }
}

}  // namespace tf
