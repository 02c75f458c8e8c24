#pragma once
// One run of the external encoder in the background, with progress and
// cancel. The program is started with an argument list (never through a
// shell) and "-nostdin -progress pipe:1 -nostats" in front, so it reports how
// far it has written on its standard output; the job reads that on a thread
// of its own. The output is written under a temporary sibling name and takes
// its final name only when the encoder succeeded, so a file at the final name
// is always complete.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tf::host {

struct EncodeRequest {
  std::string program;            // the encoder to run (an absolute path)
  std::vector<std::string> args;  // its arguments; "{partial}" stands for the temporary output
  std::string output;             // the finished file's path
  double durationSeconds = 0;     // the input's length, for the fraction done (0: unknown)
  std::string failureText;        // the failure when the encoder fails
  // Runs first on the job's thread (finding the program, probing the input,
  // adding arguments); a text it answers fails the job with that text.
  std::function<std::optional<std::string>(EncodeRequest&)> prepare;
};

enum class EncodeState { Running, Done, Failed, Cancelled };

struct EncodeOutcome {
  EncodeState state = EncodeState::Running;
  std::string path;     // the finished file when Done
  std::string error;    // when Failed
  bool reused = false;  // an existing file answered, nothing was encoded
};

class EncodeJob {
 public:
  // Called on the job's thread: the fraction done (0..1) as the encoder
  // reports it, and the outcome once, last.
  using Progress = std::function<void(double fraction)>;
  using Finished = std::function<void(const EncodeOutcome&)>;

  // Starts the encoder at once.
  EncodeJob(EncodeRequest request, Progress onProgress = {}, Finished onFinished = {});
  // A job that is already over (an existing file, or a failure found before
  // starting); onFinished is called before this returns.
  static std::unique_ptr<EncodeJob> over(EncodeOutcome outcome, const Finished& onFinished = {});
  // Cancels a running encoder and waits for its thread.
  ~EncodeJob();
  EncodeJob(const EncodeJob&) = delete;
  EncodeJob& operator=(const EncodeJob&) = delete;

  // Stops the encoder; the job ends Cancelled and leaves no file behind.
  void cancel();
  EncodeState state() const;
  double progress() const { return m_progress.load(std::memory_order_relaxed); }
  // Set once the job is over.
  std::optional<EncodeOutcome> outcome() const;
  // Blocks until the job is over; false on timeout.
  bool wait(double timeoutSeconds = 1e9) const;

 private:
  EncodeJob() = default;
  void run(EncodeRequest request, Progress onProgress, Finished onFinished);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_over;
  std::optional<EncodeOutcome> m_outcome;
  int m_pid = -1;  // the running encoder; -1 before start and once it has exited
  bool m_cancelled = false;
  std::atomic<double> m_progress{0};
  std::thread m_thread;
};

// The fraction done from one "-progress" report line ("out_time_us=…"), or
// nothing when the line does not say.
std::optional<double> progressOfLine(const std::string& line, double durationSeconds);

}  // namespace tf::host
