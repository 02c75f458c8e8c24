// POSIX sockets behind loopback_socket.h. A Windows build supplies the same
// functions over Winsock in a sibling source.
#ifndef _WIN32

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bridge/loopback_socket.h"

namespace tf::bridge::net {

namespace {

int fd(const Socket& s) { return static_cast<int>(s.get()); }

#ifdef MSG_NOSIGNAL
// Sending to a peer that has closed would otherwise raise SIGPIPE, which ends the process by
// default; with the flag, send() returns an error. Where SO_NOSIGPIPE exists, it does the same per
// socket.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Port and address are stored in network byte order. INADDR_LOOPBACK keeps the socket reachable
// from this machine only.
sockaddr_in loopbackAddress(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Returns an invalid Socket and fills error on failure. FD_CLOEXEC keeps the descriptor from
// leaking into programs this process starts.
Socket newTcpSocket(std::string& error) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    error = lastErrorText();
    return Socket();
  }
  ::fcntl(s, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return Socket(s);
}

}  // namespace

// May be called repeatedly: the handle is reset, so a descriptor number the system has since
// reused is not closed by mistake.
void Socket::close() {
  if (h_ != INVALID_HANDLE) {
    ::close(static_cast<int>(h_));
    h_ = INVALID_HANDLE;
  }
}

// Call this directly after the failing call, since later library calls may overwrite errno.
std::string lastErrorText() {
  int e = errno;
  return std::strerror(e);
}

Socket listenLoopback(std::uint16_t port, std::string& error) {
  Socket s = newTcpSocket(error);
  if (!s.valid()) return s;
  // Lets a restarted listener bind while earlier connections linger in TIME_WAIT;
  // a port another program listens on stays refused.
  int one = 1;
  ::setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopbackAddress(port);
  if (::bind(fd(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd(s), SOMAXCONN) != 0) {
    error = lastErrorText();
    return Socket();
  }
  return s;
}

// Returns 0 when the address cannot be read.
std::uint16_t localPort(const Socket& s) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool setNonBlocking(const Socket& s, bool nonBlocking, std::string& error) {
  // Reads the current flags first so that only O_NONBLOCK changes.
  int flags = ::fcntl(fd(s), F_GETFL, 0);
  if (flags < 0) {
    error = lastErrorText();
    return false;
  }
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd(s), F_SETFL, flags) != 0) {
    error = lastErrorText();
    return false;
  }
  return true;
}

AcceptResult acceptWithin(const Socket& listener, std::chrono::milliseconds wait, Socket& conn) {
  pollfd p{fd(listener), POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready == 0) return AcceptResult::NoneWaiting;
  // An interrupted wait is reported as no connection, so the caller simply tries again.
  if (ready < 0) return errno == EINTR ? AcceptResult::NoneWaiting : AcceptResult::Error;
  int c = ::accept(fd(listener), nullptr, nullptr);
  if (c < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return AcceptResult::NoneWaiting;
    return AcceptResult::Error;
  }
  ::fcntl(c, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
  int one = 1;
  ::setsockopt(c, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  conn = Socket(c);
  return AcceptResult::Connection;
}

// Expects a non-blocking listener, because SOCK_NONBLOCK here applies to the accepted socket and
// not to the accept itself.
AcceptResult acceptNow(const Socket& listener, Socket& conn) {
  int c;
  do {
    c = ::accept4(fd(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (c < 0 && errno == EINTR);
  if (c < 0) {
    // A connection reset before it was taken is simply gone.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
      return AcceptResult::NoneWaiting;
    return AcceptResult::Error;
  }
#ifdef SO_NOSIGPIPE
  int one = 1;
  ::setsockopt(c, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  conn = Socket(c);
  return AcceptResult::Connection;
}

// Fills ready for each entry and returns false only on a real error. A signal returns true with
// nothing ready, as a timeout does.
bool waitAny(std::vector<Watch>& sockets, std::chrono::milliseconds wait) {
  std::vector<pollfd> fds(sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    fds[i].fd = static_cast<int>(sockets[i].handle);
    fds[i].events =
        static_cast<short>((sockets[i].read ? POLLIN : 0) | (sockets[i].write ? POLLOUT : 0));
    sockets[i].ready = false;
  }
  const int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  if (n < 0) return errno == EINTR;
  // poll() also reports errors and hang-ups that were not asked for. They count as ready, so the
  // next read or write brings out the condition.
  for (std::size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = fds[i].revents != 0;
  return true;
}

IoResult readSome(const Socket& s, std::string& into, std::size_t max) {
  // recv() with a length of 0 can return 0, which would be mistaken for a closed connection below.
  if (max == 0) return IoResult::Progress;
  const std::size_t had = into.size();
  into.resize(had + max);
  ssize_t n;
  do {
    n = ::recv(fd(s), into.data() + had, max, 0);
  } while (n < 0 && errno == EINTR);
  // Cuts the buffer back to what arrived; after an error or a close, into holds just its earlier
  // content.
  into.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n > 0) return IoResult::Progress;
  if (n == 0) return IoResult::Closed;
  return errno == EAGAIN || errno == EWOULDBLOCK ? IoResult::WouldBlock : IoResult::Error;
}

// Sends until everything is out or the socket would block. written is added to, not set: if 60 of
// 100 bytes go out before the socket fills, it grows by 60 and the result is WouldBlock, so the
// caller can resume from there.
IoResult writeSome(const Socket& s, std::string_view bytes, std::size_t& written) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd(s), bytes.data(), bytes.size(), kSendFlags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? IoResult::WouldBlock : IoResult::Error;
    }
    written += static_cast<std::size_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return IoResult::Progress;
}

bool setReadTimeout(const Socket& s, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The rest goes into microseconds: 1500 ms becomes 1 s and 500000 µs.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// Returns what a single recv() delivers, up to max bytes. An empty result may mean a close, an
// error or a timeout; the caller cannot tell which.
std::string readOnce(const Socket& s, std::size_t max) {
  std::string buf(max, '\0');
  ssize_t n;
  do {
    n = ::recv(fd(s), buf.data(), max, 0);
  } while (n < 0 && errno == EINTR);
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buf;
}

void drainPending(const Socket& s) {
  char buf[4096];
  // Bounded to 64 reads of 4096 bytes, 262144 in all, so a peer that keeps sending cannot hold the
  // caller here. MSG_DONTWAIT prevents waiting even on a blocking socket.
  for (int i = 0; i < 64; ++i) {
    ssize_t n = ::recv(fd(s), buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
  }
}

// Meant for blocking sockets: on a non-blocking one a full send buffer returns false, possibly
// after part of the bytes went out.
bool writeAll(const Socket& s, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd(s), bytes.data(), bytes.size(), kSendFlags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The new socket is in blocking mode, so this returns once the connection is made or refused; on
// failure the Socket is invalid and error holds the reason.
Socket connectLoopback(std::uint16_t port, std::string& error) {
  Socket s = newTcpSocket(error);
  if (!s.valid()) return s;
  sockaddr_in addr = loopbackAddress(port);
  if (::connect(fd(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = lastErrorText();
    return Socket();
  }
  return s;
}

}  // namespace tf::bridge::net

#endif
