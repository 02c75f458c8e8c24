#pragma once
// A thin layer over the operating system's TCP sockets, only as much as the
// follow listener needs: a listening socket on 127.0.0.1, non-blocking accept
// with a bounded wait, one timed read and a complete write. Only this file and
// its source know whether the sockets are POSIX descriptors or Windows SOCKETs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tf::bridge::net {

// A socket handle wide enough for both POSIX descriptors and Windows SOCKETs.
using Handle = std::intptr_t;
inline constexpr Handle INVALID_HANDLE = -1;

// Closes the handle it owns when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(Handle h) : h_(h) {}
  ~Socket() { close(); }
  Socket(Socket&& o) noexcept : h_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      close();
      h_ = o.release();
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return h_ != INVALID_HANDLE; }
  Handle get() const { return h_; }
  Handle release() {
    Handle h = h_;
    h_ = INVALID_HANDLE;
    return h;
  }
  void close();

 private:
  Handle h_ = INVALID_HANDLE;
};

// The operating system's text for its last socket error on this thread.
std::string lastErrorText();

// Binds a TCP socket to 127.0.0.1:port and listens. On failure the socket is
// invalid and error holds the operating system's text. Port 0 picks a free port.
Socket listenLoopback(std::uint16_t port, std::string& error);

// The port a bound socket listens on (0 when unknown).
std::uint16_t localPort(const Socket& s);

// Switches blocking mode; false with the system's text in error on failure.
bool setNonBlocking(const Socket& s, bool nonBlocking, std::string& error);

enum class AcceptResult { Connection, NoneWaiting, Error };

// Waits at most `wait` for a connection on a non-blocking listening socket and
// accepts it. NoneWaiting when none arrived in time.
AcceptResult acceptWithin(const Socket& listener, std::chrono::milliseconds wait, Socket& conn);

// Accepts one waiting connection without waiting, and makes it non-blocking.
AcceptResult acceptNow(const Socket& listener, Socket& conn);

// One socket to watch in waitAny: what to wait for, and what it became.
struct Watch {
  Handle handle = INVALID_HANDLE;
  bool read = false;
  bool write = false;
  bool ready = false;  // readable or writable as asked, closed, or failed
};
// Waits at most `wait` until one of the sockets is ready. False on an error
// other than an interruption.
bool waitAny(std::vector<Watch>& sockets, std::chrono::milliseconds wait);

enum class IoResult { Progress, WouldBlock, Closed, Error };
// Appends what has arrived on a non-blocking socket, at most `max` bytes.
IoResult readSome(const Socket& s, std::string& into, std::size_t max);
// Writes what a non-blocking socket takes now; `written` grows by that count.
IoResult writeSome(const Socket& s, std::string_view bytes, std::size_t& written);

// Sets the receive timeout; false on failure.
bool setReadTimeout(const Socket& s, std::chrono::milliseconds timeout);

// One read of at most `max` bytes; empty on timeout, error or end of stream.
std::string readOnce(const Socket& s, std::size_t max);

// Discards what has already arrived, without waiting, so that closing does not reset
// the peer before it has read the answer.
void drainPending(const Socket& s);

// Writes all bytes, retrying interrupted writes; false on a write error.
bool writeAll(const Socket& s, std::string_view bytes);

// Connects to 127.0.0.1:port (blocking), for clients and tests.
Socket connectLoopback(std::uint16_t port, std::string& error);

}  // namespace tf::bridge::net
