#pragma once
// A bounded lock-free queue between exactly one producer thread and one
// consumer thread. Storage is allocated once, at construction; push and pop
// never allocate, lock or block, so the audio device's thread may use them.

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace tf::audio {

template <class T>
class SpscQueue {
  static_assert(std::is_trivially_copyable_v<T>, "items are copied without constructors");

 public:
  // Holds at most capacity − 1 items; capacity is rounded up to a power of two.
  explicit SpscQueue(std::size_t capacity) {
    std::size_t n = 2;
    while (n < capacity) n <<= 1;
    m_mask = n - 1;
    m_items = std::make_unique<T[]>(n);
  }

  // Producer side. False when the queue is full (the item is not queued).
  bool push(const T& item) {
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    const std::size_t next = (tail + 1) & m_mask;
    if (next == m_head.load(std::memory_order_acquire)) return false;
    m_items[tail] = item;
    m_tail.store(next, std::memory_order_release);
    return true;
  }

  // Consumer side. False when the queue is empty.
  bool pop(T& item) {
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire)) return false;
    item = m_items[head];
    m_head.store((head + 1) & m_mask, std::memory_order_release);
    return true;
  }

  std::size_t capacity() const { return m_mask; }

 private:
  std::size_t m_mask = 0;
  std::unique_ptr<T[]> m_items;
  alignas(64) std::atomic<std::size_t> m_head{0};
  alignas(64) std::atomic<std::size_t> m_tail{0};
};

}  // namespace tf::audio
