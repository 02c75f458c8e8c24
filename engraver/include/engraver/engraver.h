#pragma once
// Engraving MusicXML into SVG with measure geometry, through the helper
// process (helper/helper.mjs run by Node.js). One helper serves the whole
// application; it starts with the first request and is reused.
//
// Threads: an Engraver lives on the thread that made it (the UI thread) and
// never blocks it. The helper process, its pipes and the JSON of its answers
// are handled on the Engraver's own thread; results come back as queued
// signals tagged with the generation engrave() returned. A newer request
// supersedes the older ones: their pending chunks are dropped and nothing
// more is signalled for them ("last choice wins").
//
// Units: every position and size is in pixels of the rendered SVG at the
// requested zoom. Measures are numbered by position from 1 (the first part's
// measures in document order, pickups included), the same numbering as the
// score readers' bars.

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tf::engraver {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

struct EngraveOptions {
  enum class Layout {
    System,  // one horizontal system: no title, composer, part names or measure numbers
    Page,    // pages of pageWidth pixels, the way the score prints
  };
  Layout layout = Layout::System;
  double zoom = 0.72;
  std::string color = "#e6e9ec";  // the music's colour; the background stays transparent
  bool partNames = false;
  std::string spacing = "compact";  // or "tight"
  double pageWidth = 1000;          // Page layout only
  // System layout: the first chunk starts at firstMeasure (the first bar in
  // view) and is short, so it is drawn soon; the rest follow in chunks of
  // chunkMeasures (fewer, larger requests finish the score sooner), then the
  // bars before it. Page layout engraves the whole score at once.
  int firstMeasure = 1;
  int firstChunkMeasures = 8;
  int chunkMeasures = 32;
};

struct EngravedPart {
  std::string name;
  int staves = 1;
};

// What loading the score found, before any chunk is drawn.
struct ScoreOutline {
  int measureCount = 0;
  std::vector<std::string> labels;  // the printed measure numbers, by position
  std::vector<EngravedPart> parts;
};

struct EngravedMeasure {
  int index = 0;          // position from 1
  std::string elementId;  // the measure's group in the SVG
  Rect box;               // union of its staves' lines
  Rect content;           // the box and everything drawn in the measure
};

// One drawing: a chunk of measures on one system, or one page.
struct EngravedChunk {
  int first = 0, last = 0;  // measure positions asked for
  int page = 0;             // Page layout: from 1; System: 0
  QByteArray svg;           // UTF-8
  double width = 0, height = 0;
  std::vector<EngravedMeasure> measures;
  std::vector<double> staffLines;  // centre heights, half-pixel rounded, ascending
};

// Where the helper is: TF_ENGRAVER_DIR when set, else the installed copy
// beside the program (../share/tallyframe/engraver), else the source tree's.
QString defaultHelperDir();

struct EngraverConfig {
  QString node = QStringLiteral("/usr/bin/node");
  QString helperDir;  // empty: defaultHelperDir()
  // Where the reason the engraver cannot run is written, once per Engraver.
  // Empty: qWarning.
  std::function<void(const QString&)> log;
  // A request the helper has not answered in this time ends the helper
  // (its JavaScript heap is capped too); the score fails with a message.
  int requestTimeoutMs = 120000;
};

class EngraverWorker;

class Engraver : public QObject {
  Q_OBJECT

 public:
  using Config = EngraverConfig;

  explicit Engraver(Config config = {}, QObject* parent = nullptr);
  ~Engraver() override;
  Engraver(const Engraver&) = delete;
  Engraver& operator=(const Engraver&) = delete;

  // Starts the helper ahead of the first request: it needs a second or two
  // to start and warm up, which the first engraving then does not wait for.
  void start();
  // Starts engraving a MusicXML text and answers the request's generation.
  // When the engraver cannot run, failed() follows at once (queued).
  std::uint64_t engrave(const QString& musicXml, const EngraveOptions& options);
  // Drops whatever is pending; nothing more is signalled for earlier requests.
  void cancel();
  // The generation of the newest request: a caller whose own is older was
  // superseded and hears nothing more about it.
  std::uint64_t latestGeneration() const { return generation_; }
  // Empty while the engraver can run; why it cannot, once known.
  QString unavailableReason() const { return unavailable_; }
  // The helper's resident memory in bytes (asks it; blocks up to timeoutMs).
  // 0 when it is not running or does not answer. For benchmarks and diagnostics.
  std::int64_t helperMemoryBytes(int timeoutMs = 5000);

 signals:
  void outlined(std::uint64_t generation, const tf::engraver::ScoreOutline& outline);
  void chunkReady(std::uint64_t generation, const tf::engraver::EngravedChunk& chunk);
  void finished(std::uint64_t generation);
  void failed(std::uint64_t generation, const QString& reason);

 private:
  void markUnavailable(const QString& reason);

  Config config_;
  QThread thread_;
  EngraverWorker* worker_ = nullptr;  // lives on thread_
  std::uint64_t generation_ = 0;
  QString unavailable_;
};

}  // namespace tf::engraver

Q_DECLARE_METATYPE(tf::engraver::ScoreOutline)
Q_DECLARE_METATYPE(tf::engraver::EngravedChunk)
