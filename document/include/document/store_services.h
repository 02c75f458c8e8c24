#pragma once
// What the cue store needs from outside: a timer, the persisted interface
// settings and a source of random identifiers. The desktop application binds
// these to its toolkit; tests and the command-line tool use the plain ones here.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tf {

// One-shot timers on the interface thread.
class Scheduler {
 public:
  using TimerId = std::uint64_t;
  virtual ~Scheduler() = default;
  // Runs fn once after ms milliseconds; the id can cancel it before it runs.
  virtual TimerId after(int ms, std::function<void()> fn) = 0;
  virtual void cancel(TimerId id) = 0;
};

// The persisted key/value interface settings ("tf:" keys, text values).
// Implementations may throw when the backing store cannot be read or written;
// the store then falls back to defaults and keeps going.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<std::string> get(const std::string& key) = 0;
  virtual void set(const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& key) = 0;
};

// Fresh identifiers for new sync points.
class IdSource {
 public:
  virtual ~IdSource() = default;
  virtual std::string newId() = 0;
};

// A scheduler driven by hand: time moves only when advance() is called.
// Serves tests (a fake clock) and tools that have no event loop.
class ManualScheduler : public Scheduler {
 public:
  TimerId after(int ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  // Moves the clock on by ms and runs every timer that falls due, in time order.
  void advance(std::int64_t ms);
  std::int64_t nowMs() const { return now_; }
  std::size_t pending() const { return timers_.size(); }

 private:
  struct Timer {
    std::int64_t due;
    TimerId id;
    std::function<void()> fn;
  };
  std::int64_t now_ = 0;
  TimerId next_ = 1;
  std::vector<Timer> timers_;
};

// Settings kept in memory only.
class MemorySettingsStore : public SettingsStore {
 public:
  std::optional<std::string> get(const std::string& key) override;
  void set(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;
  std::map<std::string, std::string> values;
};

// "id-1", "id-2", … in order: reproducible identifiers for tests.
class CountingIdSource : public IdSource {
 public:
  std::string newId() override { return "id-" + std::to_string(++count_); }

 private:
  int count_ = 0;
};

// Random version-4 UUID text.
class RandomIdSource : public IdSource {
 public:
  std::string newId() override;
};

}  // namespace tf
