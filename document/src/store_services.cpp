// The plain implementations of the store's outside interfaces.

#include "document/store_services.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace tf {

// A negative delay counts as zero. The due time is measured from now_, which inside a running
// callback is that timer's own due time. Ids only grow, so advance can use them to break ties.
Scheduler::TimerId ManualScheduler::after(int ms, std::function<void()> fn) {
  const TimerId id = next_++;
  timers_.push_back(Timer{now_ + std::max(0, ms), id, std::move(fn)});
  return id;
}

void ManualScheduler::cancel(TimerId id) {
  std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
}

void ManualScheduler::advance(std::int64_t ms) {
  const std::int64_t end = now_ + std::max<std::int64_t>(0, ms);
  for (;;) {
    // The earliest due timer (the first scheduled among equals).
    auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
      return a.due != b.due ? a.due < b.due : a.id < b.id;
    });
    if (it == timers_.end() || it->due > end) break;
    now_ = it->due;
    // Take the callback out and erase its entry before the call: the callback may itself schedule
    // or cancel timers, which would invalidate the iterator. A timer added here can still run in
    // the same advance: with advance(100) from 0, one due at 30 that asks for 50 more fires at 80.
    auto fn = std::move(it->fn);
    timers_.erase(it);
    if (fn) fn();
  }
  now_ = end;
}

std::optional<std::string> MemorySettingsStore::get(const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

void MemorySettingsStore::set(const std::string& key, const std::string& value) {
  values[key] = value;
}

void MemorySettingsStore::remove(const std::string& key) { values.erase(key); }

std::string RandomIdSource::newId() {
  // One generator per thread, seeded on its first use, so threads share no state and need no lock.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<std::uint64_t> dist;
  std::uint64_t hi = dist(gen);
  std::uint64_t lo = dist(gen);
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // RFC 4122 variant
  // 32 hex digits, four hyphens and the terminating null.
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return buf;
}

}  // namespace tf
