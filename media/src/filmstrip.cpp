/*
 * Turns a movie into a strip of JPEG thumbnails, either in one blocking call or on a background
 * thread. The layout picks evenly spread times, and a reader decodes and scales the frame at each
 * one before it is encoded. The builder's single thread runs that same blocking call for the
 * newest requested path and keeps the result until it is taken. Requests and results pass under
 * m_mutex, while m_cancel is atomic so that a running build can poll it without the lock.
 */
#include "media/filmstrip.h"

#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "movie_reader.h"

namespace tf::media {

FilmstripLayout filmstripLayout(double duration, int pictureWidth, int pictureHeight) {
  FilmstripLayout l;
  l.tileHeight = std::max(
      FILMSTRIP_MIN_TILE_HEIGHT,
      int(std::lround(double(FILMSTRIP_TILE_WIDTH) * pictureHeight / std::max(1, pictureWidth))));
  if (!std::isfinite(duration) || duration <= 0) return l;
  const double perTile = std::round(duration / FILMSTRIP_SECONDS_PER_TILE);
  l.count = int(std::clamp(perTile, double(FILMSTRIP_MIN_TILES), double(FILMSTRIP_MAX_TILES)));
  l.times.reserve(std::size_t(l.count));
  // Each tile shows the middle of its share of the movie: 4 tiles over 8 s would give 1, 3, 5 and
  // 7 s. No tile asks for the very start or end.
  for (int i = 0; i < l.count; ++i) l.times.push_back((i + 0.5) / l.count * duration);
  return l;
}

namespace {

// mgr must stay the first member: libjpeg hands back a pointer to it, which onJpegError casts to
// the whole struct.
struct JpegErrorExit {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default handler ends the process. The jump
// lands in encodeJpeg's setjmp branch instead.
void onJpegError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErrorExit*>(cinfo->err);
  std::longjmp(e->jump, 1);
}

}  // namespace

// rgb must hold width * height * 3 bytes with no padding between rows. Bad arguments and libjpeg
// errors both give an empty string.
std::string encodeJpeg(const std::uint8_t* rgb, int width, int height, int quality) {
  if (!rgb || width <= 0 || height <= 0) return {};
  jpeg_compress_struct cinfo{};
  JpegErrorExit err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  // This follows jpeg_std_error, which fills in the default handler and would overwrite ours.
  err.mgr.error_exit = onJpegError;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so it is set before them; the quality comes after, or
  // they would reset it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // out and outSize are final only once jpeg_finish_compress has flushed the last bytes.
  std::string bytes(reinterpret_cast<const char*>(out), outSize);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

Filmstrip buildFilmstrip(const std::string& path, const std::atomic<bool>* cancel) {
  Filmstrip strip;
  const auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
  detail::MovieReader reader;
  if (!reader.open(path, 2)) {
    strip.error = reader.error();
    return strip;
  }
  const PictureInfo& info = reader.info();
  const FilmstripLayout layout = filmstripLayout(info.duration, info.width, info.height);
  if (layout.count == 0) {
    strip.error = "The picture has no length";
    return strip;
  }
  // Thumbnails do not need the in-loop filter; skipping it saves a fifth of
  // the decode.
  reader.setFastDecode(true);
  strip.tileWidth = layout.tileWidth;
  strip.tileHeight = layout.tileHeight;
  strip.tiles.reserve(layout.times.size());
  for (double t : layout.times) {
    if (cancelled() || !reader.decodeAt(t, cancel)) {
      strip.tiles.clear();
      // decodeAt returns false for a cancel and for a failure alike, so the flag is read again to
      // tell them apart. Either way no partial strip is returned.
      strip.cancelled = cancelled();
      if (!strip.cancelled) {
        char at[32];
        std::snprintf(at, sizeof at, "%.3f", t);
        strip.error = std::string("The picture failed to decode near ") + at + " s";
      }
      return strip;
    }
    const auto rgb = reader.frameToRgb24(layout.tileWidth, layout.tileHeight);
    std::string jpeg =
        encodeJpeg(rgb.data(), layout.tileWidth, layout.tileHeight, FILMSTRIP_JPEG_QUALITY);
    if (jpeg.empty()) {
      strip.tiles.clear();
      strip.error = "Cannot encode the filmstrip's pictures";
      return strip;
    }
    strip.tiles.push_back({t, std::move(jpeg)});
  }
  strip.ok = true;
  return strip;
}

FilmstripBuilder::FilmstripBuilder(Done done) : m_done(std::move(done)) {
  // Started in the body, when the members that loop() uses are all constructed.
  m_thread = std::thread([this] { loop(); });
}

FilmstripBuilder::~FilmstripBuilder() {
  {
    std::lock_guard lk(m_mutex);
    m_quit = true;
    m_pending = false;
    m_cancel.store(true);
  }
  m_wake.notify_all();
  m_thread.join();
}

// The latest request wins: a path still waiting is replaced and a running build is told to stop.
// The returned number reappears as the strip's generation, so a caller can tell which request a
// result belongs to.
std::uint64_t FilmstripBuilder::start(const std::string& path) {
  std::uint64_t gen;
  {
    std::lock_guard lk(m_mutex);
    gen = ++m_generation;
    m_path = path;
    m_pending = true;
    if (m_running) m_cancel.store(true);
  }
  m_wake.notify_all();
  return gen;
}

// A build already running still ends through loop(), which reports and stores its strip, so
// building() can stay true for a while after this.
void FilmstripBuilder::cancel() {
  std::lock_guard lk(m_mutex);
  m_pending = false;
  if (m_running) m_cancel.store(true);
}

bool FilmstripBuilder::building() const {
  std::lock_guard lk(m_mutex);
  return m_pending || m_running;
}

std::optional<Filmstrip> FilmstripBuilder::take() {
  std::lock_guard lk(m_mutex);
  std::optional<Filmstrip> out = std::move(m_finished);
  // A moved-from optional still counts as holding a value; without the reset the next take() would
  // return an empty shell.
  m_finished.reset();
  return out;
}

bool FilmstripBuilder::waitIdle(double timeoutSeconds) const {
  std::unique_lock lk(m_mutex);
  return m_idle.wait_for(lk, std::chrono::duration<double>(timeoutSeconds),
                         [&] { return !m_pending && !m_running; });
}

void FilmstripBuilder::loop() {
  // Below the playing picture and the sound: on a busy machine the strip waits,
  // not the playback. (Linux: the nice value is per thread, and the decoder's
  // own worker threads inherit it.)
  ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 10);
  std::unique_lock lk(m_mutex);
  for (;;) {
    m_wake.wait(lk, [&] { return m_quit || m_pending; });
    if (m_quit) break;
    // Copied under the lock, because start() may change both while the build runs unlocked.
    const std::string path = m_path;
    const std::uint64_t gen = m_generation;
    m_pending = false;
    m_running = true;
    // Cleared in the same locked step that sets m_running, so a start() or cancel() arriving later
    // cannot have its request wiped out.
    m_cancel.store(false);
    lk.unlock();
    Filmstrip strip = buildFilmstrip(path, &m_cancel);
    strip.generation = gen;
    // Runs on this thread without the lock, so the callback may call start(). This strip is not
    // yet available from take(), and building() is still true.
    if (m_done) m_done(strip);
    lk.lock();
    m_running = false;
    m_finished = std::move(strip);
    m_idle.notify_all();
  }
}

}  // namespace tf::media
