#pragma once
// A private PulseAudio server with a null sink for the device tests, and a
// recorder of what the sink plays (parec on its monitor). The server runs in a
// fresh XDG_RUNTIME_DIR exported to this process, so PortAudio's ALSA "pulse"
// device and parec both reach it; it is stopped by its PID.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tf::audio_device::test {

inline constexpr int RATE = 48000;

inline bool haveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

class SoundServer {
 public:
  // Empty when the server runs; otherwise why it could not start.
  std::string start() {
    if (!haveProgram("pulseaudio") || !haveProgram("parec"))
      return "pulseaudio or parec is not installed";
    char tmpl[] = "/tmp/tf-sound-XXXXXX";
    if (!::mkdtemp(tmpl)) return "no temporary folder";
    m_dir = tmpl;
    std::ofstream(m_dir + "/pa.pa")
        << "load-module module-null-sink sink_name=nullsink rate=48000\n"
           "load-module module-native-protocol-unix\n"
           "set-default-sink nullsink\n";
    ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    const std::string cmd = "pulseaudio -n -F '" + m_dir +
                            "/pa.pa' --exit-idle-time=-1 --daemonize=yes --log-target=file:'" +
                            m_dir + "/pa.log' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return "the PulseAudio server did not start";
    for (int i = 0; i < 100 && !std::filesystem::exists(m_dir + "/pulse/pid"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream pid(m_dir + "/pulse/pid");
    pid >> m_pid;
    if (m_pid <= 0) return "the PulseAudio server left no PID";
    return {};
  }
  ~SoundServer() {
    if (m_pid > 0) ::kill(m_pid, SIGTERM);
    if (!m_dir.empty()) {
      std::error_code ec;
      for (int i = 0; i < 50 && m_pid > 0 && ::kill(m_pid, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::filesystem::remove_all(m_dir, ec);
    }
  }
  const std::string& dir() const { return m_dir; }

 private:
  std::string m_dir;
  pid_t m_pid = -1;
};

// Records the null sink's monitor as 48 kHz mono 16-bit.
class Recorder {
 public:
  explicit Recorder(std::string path) : m_path(std::move(path)) {
    m_pid = ::fork();
    if (m_pid == 0) {
      ::execlp("parec", "parec", "-d", "nullsink.monitor", "--file-format=wav", "--rate=48000",
               "--channels=1", "--format=s16le", "--latency-msec=10", m_path.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Recording once samples reach the file (parec takes a while to connect).
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      if (std::filesystem::file_size(m_path, ec) > 44 + RATE / 5 && !ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Recorder() { stop(); }
  // Stops recording and answers the samples.
  std::vector<int16_t> stop() {
    if (m_pid > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the tail reaches the file
      ::kill(m_pid, SIGINT);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
    std::ifstream in(m_path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples;
    for (size_t i = 12; i + 8 <= bytes.size();) {
      const std::string id(bytes.data() + i, 4);
      const uint32_t size = static_cast<uint8_t>(bytes[i + 4]) |
                            static_cast<uint8_t>(bytes[i + 5]) << 8 |
                            static_cast<uint8_t>(bytes[i + 6]) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 7])) << 24;
      if (id == "data") {
        // A recording stopped by a signal may not state its size: read to the end.
        for (size_t k = i + 8; k + 1 < bytes.size(); k += 2) {
          samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[k]) |
                                                 static_cast<uint8_t>(bytes[k + 1]) << 8));
        }
        break;
      }
      i += 8 + size + (size & 1);
    }
    return samples;
  }

 private:
  std::string m_path;
  pid_t m_pid = -1;
};

// Sample indices where |sample| first passes `threshold` after `deadTime` quiet samples.
inline std::vector<int64_t> onsets(const std::vector<int16_t>& s, int threshold, int64_t deadTime) {
  std::vector<int64_t> out;
  int64_t last = -deadTime - 1;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(static_cast<int>(s[i])) <= threshold) continue;
    if (static_cast<int64_t>(i) - last > deadTime) out.push_back(static_cast<int64_t>(i));
    last = static_cast<int64_t>(i);
  }
  return out;
}

}  // namespace tf::audio_device::test
