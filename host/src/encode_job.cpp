#include "host/encode_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "host/file_services.h"

extern char** environ;

namespace tf::host {

namespace {

// A cancelled encoder that has not ended this long after SIGTERM is killed.
constexpr double kTermGraceSeconds = 3;

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The encoder's output beside the proxy: created here, exclusively, under a
// name nobody can guess ("{proxy}.tmp-{pid}-{random}{ext}", the form the
// stale-temporary sweep knows), so no file or link planted in the folder is
// ever written through. The descriptor is what the encoder writes to.
struct Partial {
  std::string path;
  int fd = -1;
};

Partial createPartial(const std::string& output, const std::string& extension, int& error) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::uint64_t n =
        (std::uint64_t{random()} << 32 | random()) % 10'000'000'000'000'000'000u;
    Partial p;
    p.path = output + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n) + extension;
    p.fd = ::open(p.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (p.fd >= 0) return p;
    if (errno != EEXIST) break;
  }
  error = errno;
  return {};
}

// The encoder's format for an output's extension, or null to let it guess.
const char* muxerFor(const std::string& extension) {
  std::string e;
  for (char c : extension) e += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (e == ".mp4" || e == ".m4v") return "mp4";
  if (e == ".mov") return "mov";
  if (e == ".m4a") return "ipod";
  if (e == ".mkv") return "matroska";
  if (e == ".wav") return "wav";
  return nullptr;
}

// The partial's name still names the file this process created.
bool stillOurs(const Partial& p) {
  struct stat byFd {};
  struct stat byName {};
  return ::fstat(p.fd, &byFd) == 0 && ::lstat(p.path.c_str(), &byName) == 0 &&
         S_ISREG(byName.st_mode) && byFd.st_dev == byName.st_dev && byFd.st_ino == byName.st_ino;
}

std::string extensionOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

}  // namespace

std::optional<double> progressOfLine(const std::string& line, double durationSeconds) {
  if (!(durationSeconds > 0)) return std::nullopt;
  static const std::string key = "out_time_us=";
  if (line.compare(0, key.size(), key) != 0) return std::nullopt;
  char* end = nullptr;
  const char* digits = line.c_str() + key.size();
  const long long us = std::strtoll(digits, &end, 10);
  if (end == digits) return std::nullopt;  // "N/A" before the first frame
  return std::clamp(double(us) / 1e6 / durationSeconds, 0.0, 1.0);
}

EncodeJob::EncodeJob(EncodeRequest request, Progress onProgress, Finished onFinished) {
  m_thread = std::thread(
      [this, r = std::move(request), p = std::move(onProgress),
       f = std::move(onFinished)]() mutable { run(std::move(r), std::move(p), std::move(f)); });
}

std::unique_ptr<EncodeJob> EncodeJob::over(EncodeOutcome outcome, const Finished& onFinished) {
  std::unique_ptr<EncodeJob> job(new EncodeJob());
  if (outcome.state == EncodeState::Done) job->m_progress.store(1);
  if (onFinished) onFinished(outcome);
  job->m_outcome = std::move(outcome);
  return job;
}

EncodeJob::~EncodeJob() {
  cancel();
  if (m_thread.joinable()) m_thread.join();
}

void EncodeJob::cancel() {
  std::lock_guard lk(m_mutex);
  if (m_outcome) return;
  m_cancelled = true;
  // The encoder runs in a process group of its own: a wrapper and its
  // children end together.
  if (m_pid > 0) ::kill(-m_pid, SIGTERM);
}

EncodeState EncodeJob::state() const {
  std::lock_guard lk(m_mutex);
  return m_outcome ? m_outcome->state : EncodeState::Running;
}

std::optional<EncodeOutcome> EncodeJob::outcome() const {
  std::lock_guard lk(m_mutex);
  return m_outcome;
}

bool EncodeJob::wait(double timeoutSeconds) const {
  std::unique_lock lk(m_mutex);
  return m_over.wait_for(lk, std::chrono::duration<double>(timeoutSeconds),
                         [&] { return m_outcome.has_value(); });
}

void EncodeJob::run(EncodeRequest request, Progress onProgress, Finished onFinished) {
  if (request.prepare) {
    if (auto failure = request.prepare(request)) {
      EncodeOutcome failed{EncodeState::Failed, "", *failure, false};
      if (onFinished) onFinished(failed);
      std::lock_guard lk(m_mutex);
      m_outcome = failed;
      m_over.notify_all();
      return;
    }
  }
  // The partial copies of an encode whose app was killed are not kept beside the source.
  removeStaleTemporariesOf(request.output, extensionOf(request.output));
  int createError = 0;
  const Partial partialFile =
      createPartial(request.output, extensionOf(request.output), createError);
  const std::string& partial = partialFile.path;
  EncodeOutcome out;
  auto finish = [&] {
    if (out.state != EncodeState::Done && partialFile.fd >= 0 && stillOurs(partialFile))
      ::unlink(partial.c_str());
    if (partialFile.fd >= 0) ::close(partialFile.fd);
    if (out.state == EncodeState::Done) m_progress.store(1);
    if (onFinished) onFinished(out);
    std::lock_guard lk(m_mutex);
    m_outcome = out;
    m_over.notify_all();
  };

  if (partialFile.fd < 0) {
    out.state = EncodeState::Failed;
    out.error = request.failureText.empty() ? "the encoder failed" : request.failureText;
    out.error += " (cannot create its output beside " + request.output + ": " +
                 std::strerror(createError) + ")";
    return finish();
  }
  // The encoder writes to the file created above, handed over as its
  // descriptor 3: "/dev/fd/3" reopens that very file, whatever its name
  // becomes meanwhile ("-y" only lets the encoder write to it, since it exists).
  constexpr int kOutputFd = 3;
  std::vector<std::string> args = {"-nostdin", "-progress", "pipe:1", "-nostats"};
  for (const auto& a : request.args) {
    if (a != "{partial}") {
      args.push_back(a);
      continue;
    }
    // The descriptor's name has no extension to tell the encoder the format.
    if (const char* muxer = muxerFor(extensionOf(request.output))) {
      args.push_back("-f");
      args.push_back(muxer);
    }
    args.push_back("file:/dev/fd/" + std::to_string(kOutputFd));
  }
  std::vector<char*> argv;
  argv.push_back(request.program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.state = EncodeState::Failed;
    out.error = "ffmpeg failed to start: " + std::string(std::strerror(errno));
    return finish();
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // From a descriptor above 3, so the child's dup2 always makes a fresh one.
  const int handOver = ::fcntl(partialFile.fd, F_DUPFD_CLOEXEC, 10);
  posix_spawn_file_actions_adddup2(&actions, handOver, kOutputFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  int spawnError = 0;
  {
    std::lock_guard lk(m_mutex);
    if (!m_cancelled) {
      pid_t pid = 0;
      spawnError =
          ::posix_spawn(&pid, request.program.c_str(), &actions, &attr, argv.data(), environ);
      if (spawnError == 0) m_pid = pid;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (handOver >= 0) ::close(handOver);
  const int pid = m_pid;
  if (pid <= 0) {
    ::close(fds[0]);
    out.state = spawnError ? EncodeState::Failed : EncodeState::Cancelled;
    if (spawnError) out.error = "ffmpeg failed to start: " + std::string(std::strerror(spawnError));
    return finish();
  }

  // Progress reports until the encoder closes its output.
  std::string pending;
  char buf[4096];
  double cancelledAt = 0;
  bool killed = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, std::size_t(n));
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (auto f = progressOfLine(line, request.durationSeconds)) {
          m_progress.store(*f, std::memory_order_relaxed);
          if (onProgress) onProgress(*f);
        }
      }
    }
    // An encoder that ignores SIGTERM is killed after a grace period.
    std::lock_guard lk(m_mutex);
    if (m_cancelled && !killed) {
      if (cancelledAt == 0) cancelledAt = steadySeconds();
      if (steadySeconds() - cancelledAt > kTermGraceSeconds) {
        ::kill(-pid, SIGKILL);
        killed = true;
      }
    }
  }
  ::close(fds[0]);

  // Wait without reaping first, so cancel() never signals a recycled id.
  siginfo_t info{};
  while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  bool cancelled;
  {
    std::lock_guard lk(m_mutex);
    m_pid = -1;
    cancelled = m_cancelled;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (cancelled) {
    out.state = EncodeState::Cancelled;
  } else if (success && stillOurs(partialFile) &&
             ::rename(partial.c_str(), request.output.c_str()) == 0) {
    out.state = EncodeState::Done;
    out.path = request.output;
  } else {
    out.state = EncodeState::Failed;
    out.error = request.failureText.empty() ? "the encoder failed" : request.failureText;
  }
  finish();
}

}  // namespace tf::host
