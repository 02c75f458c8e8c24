#pragma once
// A tiny loopback HTTP client for the follow listener tests: one connection, the
// request bytes, then everything the listener answers until it closes.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/loopback_socket.h"

namespace tf::bridge::test {

struct Exchange {
  bool connected = false;
  std::string answer;  // all bytes received until the listener closed (or 3 s passed)
  // The body after the header block, or the whole answer when there is none.
  std::string body() const {
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? answer : answer.substr(at + 4);
  }
};

inline std::string readToEnd(const net::Socket& s) {
  net::setReadTimeout(s, std::chrono::milliseconds(3000));
  std::string all;
  for (int i = 0; i < 64; ++i) {
    std::string chunk = net::readOnce(s, 4096);
    if (chunk.empty()) break;
    all += chunk;
  }
  return all;
}

inline Exchange roundTrip(std::uint16_t port, std::string_view request) {
  Exchange ex;
  std::string error;
  net::Socket s = net::connectLoopback(port, error);
  if (!s.valid()) return ex;
  ex.connected = true;
  if (!request.empty()) net::writeAll(s, request);
  ex.answer = readToEnd(s);
  return ex;
}

// A request as the plugin sends it.
inline std::string pluginRequest(std::uint16_t port, std::string_view query) {
  return "GET /transport?" + std::string(query) +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nX-Tallyframe: 1\r\nConnection: close\r\n\r\n";
}

}  // namespace tf::bridge::test
