#pragma once
// The timeline's filmstrip: small JPEG pictures of a movie at evenly spread
// times, built by a decoder of its own on a thread of its own (never the
// playing picture player's).
//
// Times are picture seconds (0 is the first frame's presentation time). For
// a movie of duration d the strip has count = min(48, max(12, round(d / 1.5)))
// tiles; tile i shows the frame that contains ((i + 0.5) / count) × d, 160
// pixels wide and max(24, round(160 × height / max(1, width))) high, encoded
// as a baseline JPEG at quality 55.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tf::media {

inline constexpr int FILMSTRIP_MIN_TILES = 12;
inline constexpr int FILMSTRIP_MAX_TILES = 48;
inline constexpr double FILMSTRIP_SECONDS_PER_TILE = 1.5;
inline constexpr int FILMSTRIP_TILE_WIDTH = 160;
inline constexpr int FILMSTRIP_MIN_TILE_HEIGHT = 24;
inline constexpr int FILMSTRIP_JPEG_QUALITY = 55;

struct FilmstripLayout {
  int count = 0;
  int tileWidth = FILMSTRIP_TILE_WIDTH;
  int tileHeight = FILMSTRIP_MIN_TILE_HEIGHT;
  std::vector<double> times;  // picture seconds, one per tile
};

// The tiles of a movie of this duration and picture size; no tiles when the
// duration is not finite and above 0.
FilmstripLayout filmstripLayout(double duration, int pictureWidth, int pictureHeight);

struct FilmstripTile {
  double seconds = 0;  // picture seconds
  std::string jpeg;    // the encoded picture's bytes
};

struct Filmstrip {
  std::uint64_t generation = 0;  // the build that made it
  bool ok = false;
  std::string error;  // when not ok (empty when cancelled)
  bool cancelled = false;
  int tileWidth = 0;
  int tileHeight = 0;
  std::vector<FilmstripTile> tiles;
};

// Packed 8-bit RGB (3 bytes per pixel, rows packed) as a baseline JPEG.
std::string encodeJpeg(const std::uint8_t* rgb, int width, int height, int quality);

// Builds the strip of one file on the calling thread; `cancel` turning true
// ends it early (cancelled set, no tiles).
Filmstrip buildFilmstrip(const std::string& path, const std::atomic<bool>* cancel = nullptr);

// Builds filmstrips in the background, one at a time: a new start() cancels
// the build in progress. Each build has a generation; `done` is called on the
// builder's thread with the finished strip (including a cancelled one), and
// the last finished strip can be taken from any thread. Callers drop a strip
// whose generation is not the one they last started.
class FilmstripBuilder {
 public:
  using Done = std::function<void(const Filmstrip&)>;
  explicit FilmstripBuilder(Done done = {});
  ~FilmstripBuilder();
  FilmstripBuilder(const FilmstripBuilder&) = delete;
  FilmstripBuilder& operator=(const FilmstripBuilder&) = delete;

  // Starts building the strip of `path`; answers its generation.
  std::uint64_t start(const std::string& path);
  // Cancels the build in progress, if any.
  void cancel();
  bool building() const;
  // The latest finished strip, once (then empty until the next one finishes).
  std::optional<Filmstrip> take();
  // Blocks until no build is pending or running; false on timeout.
  bool waitIdle(double timeoutSeconds = 120) const;

 private:
  void loop();

  Done m_done;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_wake;
  mutable std::condition_variable m_idle;
  bool m_quit = false;
  bool m_pending = false;
  bool m_running = false;
  std::string m_path;
  std::uint64_t m_generation = 0;
  std::atomic<bool> m_cancel{false};
  std::optional<Filmstrip> m_finished;
  std::thread m_thread;
};

}  // namespace tf::media
