/*
 * Runs a small HTTP listener on the loopback address that trades playback reports for queued
 * commands. One background thread accepts connections, reads each request and passes it to
 * serve(), which stores the newest report and hands back at most one command as the body. Command
 * handlers reach the same state through start(), stop(), poll() and command(); reportMutex_ guards
 * the report and queueMutex_ the queue. A generation number tells a listener thread that it has
 * been replaced, even if a new one is already running.
 */
#include "bridge/follow_server.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>

namespace tf::bridge {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTransport = "/transport?";
// Longest wait of the listener loop, and so roughly how long an idle thread takes to notice a
// stop.
constexpr auto kIdleWait = 40ms;
constexpr auto kErrorPause = 200ms;
constexpr auto kReadTimeout = 300ms;
// Three times kIdleWait, which gives an idle listener that was just stopped time to close its
// socket.
constexpr auto kBindRetry = 120ms;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (lowerAscii(text[i]) != lowerPrefix[i]) return false;
  }
  return true;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lines split at line feeds, one carriage return before each line feed dropped.
std::vector<std::string_view> splitLines(std::string_view raw) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = raw.find('\n', pos);
    if (nl == std::string_view::npos) {
      // The text after the last line feed is added even when empty, so the result has at least one
      // entry and lines.front() is valid for empty input.
      lines.push_back(raw.substr(pos));
      return lines;
    }
    std::string_view line = raw.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }
}

// "127.0.0.1" or "localhost" (any case), each with or without ":port".
bool namesLoopback(std::string_view value) {
  std::string host(value);
  std::transform(host.begin(), host.end(), host.begin(), lowerAscii);
  // "LocalHost:8080" is cut to "localhost" and accepted. "localhost:" fails because the port is
  // empty, and "[::1]" because the text after its first colon is not all digits.
  std::size_t colon = host.find(':');
  if (colon != std::string::npos) {
    std::string_view port = std::string_view(host).substr(colon + 1);
    if (!allDigits(port) || port.size() > 5) return false;
    host.resize(colon);
  }
  return host == "127.0.0.1" || host == "localhost";
}

// The second whitespace-separated word of the request line.
std::string_view requestTarget(std::string_view line) {
  // Each call takes one word off the front of line: for "GET /transport?seconds=2 HTTP/1.1" the
  // first call drops "GET" and the second returns the target. A line with a single word gives an
  // empty target.
  auto word = [&line]() {
    while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
    std::size_t end = 0;
    while (end < line.size() && !isSpace(line[end])) ++end;
    std::string_view w = line.substr(0, end);
    line.remove_prefix(end);
    return w;
  };
  word();
  return word();
}

// Reads "/transport?playing=1&seconds=2.5&v=3" as {true, 2.5, 3}. Unknown names and pieces without
// "=" are skipped, and values are not percent-decoded. Without usable seconds there is no report
// at all, whereas playing and v fall back to false and 0.
std::optional<TransportQuery> parseQuery(std::string_view target) {
  std::size_t at = target.find(kTransport);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(at + kTransport.size());
  bool playing = false;
  std::optional<double> seconds;
  std::uint32_t v = 0;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = piece.substr(0, eq);
      std::string_view value = piece.substr(eq + 1);
      if (name == "playing") {
        playing = parsePlaying(value);
      } else if (name == "seconds") {
        // The last occurrence wins, so an unusable repeat also discards an earlier good value.
        seconds = parseSeconds(value);
      } else if (name == "v") {
        v = parsePluginV(value);
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!seconds) return std::nullopt;
  return TransportQuery{playing, *seconds, v};
}

std::uint64_t systemWallMs() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before 1970 gives 0 rather than wrapping to a huge unsigned number.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Used for command ages: setting the system clock does not move it, and only differences between
// two readings mean anything.
std::uint64_t systemSteadyMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

bool isTransportCommand(const host::Json& parsed) {
  // The object must already contain "command": operator[] on a const object does not insert a
  // missing key. command() checks this first.
  const auto& c = parsed["command"];
  return c == "play" || c == "stop";
}

// nlohmann's description without its "[json.exception.parse_error.101] " tag.
std::string parserDescription(const std::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    std::size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace

// The keys must match those that FollowClient::takeReport looks up.
host::Json followReportJson(const FollowReport& r) {
  host::Json j = host::Json::object();
  j["playing"] = r.playing;
  j["seconds"] = r.seconds;
  j["seq"] = r.seq;
  j["received_ms"] = r.received_ms;
  j["plugin_v"] = r.plugin_v;
  return j;
}

bool parsePlaying(std::string_view value) { return value == "1" || value == "true"; }

// Checks the whole text against the grammar before converting it, because from_chars alone would
// accept "inf" or "nan" and stop quietly at trailing characters. ".5e1" gives 5 and "-0" gives 0,
// while "-1", "5s" and "." give nothing.
std::optional<double> parseSeconds(std::string_view value) {
  // Grammar: [+-] digits [. digits] [(e|E) [+-] digits], at least one mantissa digit.
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
    return i - start;
  };
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < value.size() && value[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
    ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != value.size()) return std::nullopt;

  std::string_view number = value;
  // from_chars does not accept a leading plus sign.
  if (number.front() == '+') number.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Too large: infinite, so unusable. Too small: a zero of the same sign.
    bool tiny = false;
    if (std::size_t e = number.find_first_of("eE"); e != std::string_view::npos) {
      // The grammar check guarantees a character after the exponent letter. "1e-999" therefore
      // becomes 0, while "1e999" is refused.
      tiny = number[e + 1] == '-';
    }
    if (!tiny) return std::nullopt;
    d = 0;
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  if (d == 0) return 0.0;  // negative zero counts as zero
  if (d < 0) return std::nullopt;
  return d;
}

// Returns 0 for anything unreadable, including "-3" and "4294967296", which overflows 32 bits.
// "+3" gives 3.
std::uint32_t parsePluginV(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (!allDigits(value)) return 0;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (ec != std::errc() || end != value.data() + value.size()) return 0;
  return v;
}

FollowRequest parseFollowRequest(std::string_view raw) {
  FollowRequest req;
  std::vector<std::string_view> lines = splitLines(raw);
  // Only header lines count: a body may hold anything the sender likes.
  int hosts = 0;
  // Starts after the request line and stops at the blank line that ends the header.
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    if (startsWithNoCase(lines[i], "x-tallyframe:")) req.marked = true;
    if (startsWithNoCase(lines[i], "host:")) {
      ++hosts;
      req.localHost = namesLoopback(trim(lines[i].substr(5)));
    }
  }
  // A missing or repeated Host header leaves localHost false, whatever the values say.
  if (hosts != 1) req.localHost = false;
  if (req.marked) {
    std::string_view target = requestTarget(lines.front());
    if (!target.empty()) req.report = parseQuery(target);
  }
  return req;
}

// Content-Length counts bytes, not characters, and "Connection: close" matches the listener, which
// closes each connection after its answer.
std::string followAnswer(std::string_view body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

FollowClock systemFollowClock() { return FollowClock{systemWallMs, systemSteadyMs}; }

FollowServer::FollowServer(FollowClock clock) : clock_(std::move(clock)) {}

// stop() only signals the threads. They use this object's members, so they must be joined before
// those are destroyed.
FollowServer::~FollowServer() {
  stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

std::optional<std::string> FollowServer::start(std::uint16_t port) {
  // Starting while already running counts as success and leaves the current port as it is.
  if (running_.exchange(true)) return std::nullopt;
  // Gives the new thread its own number, so a predecessor that is still winding down sees a
  // mismatch and exits although running_ is true again.
  const std::uint64_t generation = ++generation_;

  std::string error;
  net::Socket listener = net::listenLoopback(port, error);
  if (!listener.valid()) {
    // A listener stopped a moment ago may still hold the port.
    std::this_thread::sleep_for(kBindRetry);
    listener = net::listenLoopback(port, error);
  }
  if (!listener.valid()) {
    running_ = false;
    return "couldn't listen on 127.0.0.1:" + std::to_string(port) + ": " + error;
  }
  // The accept loop in listen() runs until no connection is waiting; on a blocking listener that
  // last accept would hang the thread.
  if (!net::setNonBlocking(listener, true, error)) {
    running_ = false;
    return error;
  }
  // Read back from the socket, so that a request for port 0 yields the port the system picked.
  port_ = net::localPort(listener);
  try {
    threads_.emplace_back(
        [this, generation, s = std::move(listener)]() mutable { listen(s, generation); });
  } catch (const std::system_error& e) {
    running_ = false;
    port_ = 0;
    return std::string("couldn't start the follow listener: ") + e.what();
  }
  return std::nullopt;
}

// Returns without waiting for the listener thread, which leaves at its next loop check. The report
// is dropped, so numbering restarts at 1; queued commands stay.
void FollowServer::stop() {
  running_ = false;
  ++generation_;
  port_ = 0;
  std::lock_guard lock(reportMutex_);
  report_.reset();
}

// Returns a copy and leaves the report in place, so repeated polls can return the same seq.
std::optional<FollowReport> FollowServer::poll() const {
  std::lock_guard lock(reportMutex_);
  return report_;
}

// Checks the command and queues its text unchanged for a later request to collect. Returns a
// message on failure, nothing on success.
std::optional<std::string> FollowServer::command(std::string_view cmd) {
  host::Json parsed;
  try {
    parsed = host::Json::parse(cmd);
  } catch (const host::Json::parse_error& e) {
    return "bad command json: " + parserDescription(e);
  }
  if (!parsed.is_object() || !parsed.contains("command")) return "unknown command";
  const auto& name = parsed["command"];
  if (name != "play" && name != "stop" && name != "apply") return "unknown command";

  const std::uint64_t now = clock_.steadyMs();
  std::lock_guard lock(queueMutex_);
  // Expired commands go first, so that they do not count towards the capacity.
  dropStaleTransport(now);
  if (queue_.size() >= FOLLOW_QUEUE_CAPACITY) return "command queue full";
  queue_.push_back(Queued{std::string(cmd), isTransportCommand(parsed), now});
  return std::nullopt;
}

std::size_t FollowServer::queued() const {
  std::lock_guard lock(queueMutex_);
  return queue_.size();
}

// The caller must hold queueMutex_. Only play and stop expire; an apply waits until it is
// collected. An age of exactly TRANSPORT_COMMAND_MAX_AGE_MS is still kept.
void FollowServer::dropStaleTransport(std::uint64_t now) {
  std::erase_if(queue_, [now](const Queued& q) {
    // Callers read the clock before they take the lock, so atMs can be later than now; the first
    // comparison keeps the unsigned subtraction from wrapping.
    return q.transport && now > q.atMs && now - q.atMs > TRANSPORT_COMMAND_MAX_AGE_MS;
  });
}

// A request refused by fromPlugin() neither stores a report nor takes a command. One without a
// usable report can still collect a command. The two mutexes are held one after the other, never
// together.
std::string FollowServer::serve(std::string_view raw) {
  const FollowRequest req = parseFollowRequest(raw);
  if (!req.fromPlugin()) return "{}";
  if (req.report) {
    const std::uint64_t now = clock_.wallMs();
    std::lock_guard lock(reportMutex_);
    FollowReport r;
    r.playing = req.report->playing;
    r.seconds = req.report->seconds;
    r.seq = report_ ? report_->seq + 1 : 1;
    r.received_ms = now;
    r.plugin_v = req.report->pluginV;
    report_ = r;
  }
  const std::uint64_t now = clock_.steadyMs();
  std::lock_guard lock(queueMutex_);
  dropStaleTransport(now);
  if (queue_.empty()) return "{}";
  // The command leaves the queue here, before the answer is sent, so it is not offered again if
  // sending fails.
  std::string body = std::move(queue_.front().text);
  queue_.pop_front();
  return body;
}

namespace {

// Where the request's header ends (after its blank line), or npos.
std::size_t headerEnd(std::string_view in) {
  const std::size_t crlf = in.find("\r\n\r\n");
  const std::size_t lf = in.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::string_view::npos;
  // Takes whichever blank line comes first; a missing one counts as in.size(), which cannot come
  // earlier. "GET / HTTP/1.1\r\n\r\n" has its match at 14 and gives 18.
  return std::min(crlf == std::string_view::npos ? in.size() : crlf + 4,
                  lf == std::string_view::npos ? in.size() : lf + 2);
}

}  // namespace

void FollowServer::listen(net::Socket& listener, std::uint64_t generation) {
  // One thread serves every connection at once: a connection is read until
  // its header ends (at most FOLLOW_READ_MAX bytes, within kReadTimeout of its
  // arrival), answered and closed, so an idle or slow client never holds up
  // the others.
  using Clock = std::chrono::steady_clock;
  // An empty out means the request is still being read; once out is filled, the connection only
  // writes.
  struct Connection {
    net::Socket socket;
    std::string in;
    std::string out;  // the answer, once chosen
    std::size_t sent = 0;
    Clock::time_point deadline;
  };
  std::vector<Connection> conns;
  std::vector<net::Watch> watches;
  auto answer = [this](Connection& c, bool complete) {
    // An incomplete request does not reach serve(), so it cannot use up a queued command.
    c.out = followAnswer(complete ? serve(c.in) : "{}");
    // Answers are short: one more read timeout is plenty to send one.
    c.deadline = Clock::now() + kReadTimeout;
  };
  while (running_.load() && generation_.load() == generation) {
    const auto now = Clock::now();
    std::chrono::milliseconds wait = kIdleWait;
    watches.clear();
    // At the limit the listener is not watched, and new connections wait in the system's backlog.
    const bool accepting = conns.size() < FOLLOW_CONNECTIONS_MAX;
    if (accepting) watches.push_back({listener.get(), true, false, false});
    for (const Connection& c : conns) {
      watches.push_back({c.socket.get(), c.out.empty(), !c.out.empty(), false});
      // Rounded up, because a remainder under one millisecond would become a zero wait and make
      // the loop spin until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now);
      // The nearest deadline shortens the wait: 12 ms left gives 12, 250 ms left keeps 40, and a
      // passed deadline gives 0.
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    if (!net::waitAny(watches, wait)) {
      std::this_thread::sleep_for(kErrorPause);
      continue;
    }
    // The listener, when watched, takes slot 0 and shifts the connections by one.
    const std::size_t first = accepting ? 1 : 0;
    // Counted before accepting: connections added below have no entry in watches until the next
    // pass.
    const std::size_t known = conns.size();
    if (accepting && watches[0].ready) {
      while (conns.size() < FOLLOW_CONNECTIONS_MAX) {
        net::Socket conn;
        const net::AcceptResult r = net::acceptNow(listener, conn);
        if (r == net::AcceptResult::NoneWaiting) break;
        if (r == net::AcceptResult::Error) {
          std::this_thread::sleep_for(kErrorPause);
          break;
        }
        conns.push_back({std::move(conn), {}, {}, 0, Clock::now() + kReadTimeout});
      }
    }
    for (std::size_t i = 0; i < known; ++i) {
      Connection& c = conns[i];
      if (!watches[first + i].ready) continue;
      if (c.out.empty()) {
        // Read one byte past the cap, so an oversized request is known as such.
        const net::IoResult r = net::readSome(c.socket, c.in, FOLLOW_READ_MAX + 1 - c.in.size());
        if (r == net::IoResult::Error) {
          c.socket.close();
          continue;
        }
        const std::size_t end = headerEnd(c.in);
        if (end != std::string_view::npos && end <= FOLLOW_READ_MAX)
          answer(c, true);
        else if (c.in.size() > FOLLOW_READ_MAX)
          answer(c, false);
        else if (r == net::IoResult::Closed)
          answer(c, true);  // the sender said all it will: what arrived is the request
      }
      // Also reached right after a request was answered above, so a short answer usually goes out
      // in the same pass. What does not fit is continued from c.sent when the socket is writable.
      if (!c.out.empty()) {
        const net::IoResult r =
            net::writeSome(c.socket, std::string_view(c.out).substr(c.sent), c.sent);
        if (r == net::IoResult::Error) {
          c.socket.close();
        } else if (c.sent == c.out.size()) {
          // Closing a TCP socket with unread input can send a reset, which may cost the peer the
          // answer.
          net::drainPending(c.socket);
          c.socket.close();
        }
      }
    }
    // Too slow: a request not ended in time is answered "{}" and stores
    // nothing; an answer not taken in time is given up.
    const auto after = Clock::now();
    for (Connection& c : conns) {
      if (!c.socket.valid() || after < c.deadline) continue;
      if (c.out.empty()) {
        answer(c, false);
        std::size_t ignored = 0;
        // One attempt only; the connection closes below whatever the result.
        net::writeSome(c.socket, c.out, ignored);
      }
      net::drainPending(c.socket);
      c.socket.close();
    }
    std::erase_if(conns, [](const Connection& c) { return !c.socket.valid(); });
  }
  listener.close();
}

// Created on first use and shared by the whole process; its destructor joins the listener threads
// at exit.
FollowServer& processFollowServer() {
  static FollowServer server;
  return server;
}

// The handlers keep a reference to server, so it must outlive their use in the table. failureOr is
// a local and is therefore captured by copy.
void registerFollowCommands(host::CommandTable& table, FollowServer& server) {
  using host::Answer;
  using host::Args;
  using host::ArgType;
  using host::RunsOn;
  auto failureOr = [](const std::optional<std::string>& failure) {
    return failure ? Answer::failure(*failure) : Answer::none();
  };
  table.add(
      {"follow_start",
       {{"port", ArgType::Port}},
       RunsOn::CommandThread,
       [&server, failureOr](const Args& a) { return failureOr(server.start(a.port("port"))); }});
  table.add({"follow_stop", {}, RunsOn::CommandThread, [&server](const Args&) {
               server.stop();
               return Answer::none();
             }});
  table.add({"follow_poll", {}, RunsOn::CommandThread, [&server](const Args&) {
               auto r = server.poll();
               // Before the first report the answer is JSON null, which is a success and not a
               // failure.
               return r ? Answer::json(followReportJson(*r)) : Answer::json(nullptr);
             }});
  table.add(
      {"follow_command",
       {{"cmd", ArgType::Text}},
       RunsOn::CommandThread,
       [&server, failureOr](const Args& a) { return failureOr(server.command(a.text("cmd"))); }});
}

}  // namespace tf::bridge
