// Reading a score into the open cue, watching it for saves, and reading MIDI mockups.
#include <algorithm>
#include <cctype>
#include <map>
#include <span>
#include <string_view>

#include "files/controllers.h"
#include "files/midi_reader.h"
#include "files/score_readers.h"
#include "timing/format.h"

namespace tf::files {

namespace {

// Every kind of score the readers read: MuseScore archives and their
// uncompressed text, MusicXML text and compressed MusicXML.
const FileFilter SCORE_FILTER{"Score (MuseScore / MusicXML)",
                              {"mscz", "mscx", "musicxml", "xml", "mxl"}};
const FileFilter MIDI_FILTER{"MIDI", {"mid", "midi"}};

// Compares without regard to case, but lowers only the path, so lowerTail must already be lower
// case: "Song.MSCZ" matches ".mscz". A path shorter than the tail is turned away first, which
// keeps the size subtraction below from wrapping around.
bool endsWithNoCase(const std::string& path, std::string_view lowerTail) {
  if (path.size() < lowerTail.size()) return false;
  std::string tail = path.substr(path.size() - lowerTail.size());
  // Goes through unsigned char because std::tolower is undefined for negative values, which the
  // bytes of non-ASCII file names can be.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == lowerTail;
}

bool isArchivePath(const std::string& path) { return endsWithNoCase(path, ".mscz"); }
bool isMscxPath(const std::string& path) { return endsWithNoCase(path, ".mscx"); }
bool isMxlPath(const std::string& path) { return endsWithNoCase(path, ".mxl"); }
// Archives are read as bytes, everything else as text.
bool readsBytes(const std::string& path) { return isArchivePath(path) || isMxlPath(path); }

// The first two items joined by sep, then " +{k}{more}" for the rest.
std::string firstTwo(const std::vector<std::string>& items, const std::string& sep,
                     const std::string& more) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < 2; ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  // Five items with more as " more" end in " +3 more"; with two or fewer nothing is added, and an
  // empty list gives an empty string.
  if (items.size() > 2) out += " +" + std::to_string(items.size() - 2) + more;
  return out;
}

}  // namespace

// The payload's type picks the parser: a string is parsed as MusicXML, bytes as a MuseScore
// archive. Only MusicXML text is handed on for engraving; an archive passes nullopt, so the score
// text of an earlier read does not stay behind.
IngestOutcome ingestScoreInto(CueStore& store, const ScorePayload& payload,
                              const std::string& name) {
  const std::string* text = std::get_if<std::string>(&payload);
  const ImportResult read = text ? parseMusicXmlStructure(*text)
                                 : parseMsczStructure(std::span<const std::uint8_t>(
                                       std::get<std::vector<std::uint8_t>>(payload)));
  return ingestReadScore(store, read, text ? std::optional<std::string>(*text) : std::nullopt,
                         name);
}

// Unpacks first, then follows the same path as plain MusicXML, with the unpacked text serving both
// the parse and the engraving. The parse has to come before the text is moved into the last call.
IngestOutcome ingestMxlInto(CueStore& store, std::span<const std::uint8_t> bytes,
                            const std::string& name) {
  MxlText score = unpackMxl(bytes);
  if (!score.text) return {false, "Couldn't read that score: " + score.error};
  const ImportResult read = parseMusicXmlStructure(*score.text);
  return ingestReadScore(store, read, std::move(score.text), name);
}

// Shared last step of the score readers. A failed read returns before the store is touched, so the
// cue keeps its structure, notes and text.
IngestOutcome ingestReadScore(CueStore& store, const ImportResult& read,
                              std::optional<std::string> engraveXml, const std::string& name) {
  if (!read.ok()) return {false, "Couldn't read that score: " + read.error};
  const ImportedStructure& s = *read.structure;

  // Landings as the hit list shows them: against each hit's graded target
  // (its pin when pinned), so the message and the rows agree.
  std::map<std::string, FramesOff> before;
  // Has to be taken before importStructure, since the same report is read again afterwards and
  // compared by hit id.
  for (const HitReport& r : store.report().reports) before[r.hitId] = r.target.framesOff;

  // The read's notes and text are set after the import's undo step, so that
  // undoing the import takes them back too.
  const std::vector<std::string> pins = store.importStructure(s);
  store.setScoreXml(std::move(engraveXml));
  store.setScoreNotes(s.notes.empty() ? std::nullopt : std::optional(s.notes));

  std::vector<std::string> moves;
  for (const HitReport& r : store.report().reports) {
    const auto was = before.find(r.hitId);
    // A hit with no landing from before the import has nothing to be compared with.
    if (was == before.end()) continue;
    const FramesOff& now = r.target.framesOff;
    // A hit counts as moved when its rounded landing or its tolerance verdict changes, so one that
    // keeps its rounded figure but crosses the tolerance is still listed.
    if (now.rounded == was->second.rounded && now.withinTolerance == was->second.withinTolerance)
      continue;
    moves.push_back((r.label.empty() ? std::string("sync point") : r.label) + ": " +
                    landingPhrase(was->second) + " \u2192 " + landingPhrase(now));
  }

  std::string message = "Read " + name + ": " + std::to_string(s.measureCount) + " bars";
  for (const std::string& remark : s.remarks) message += " \u00b7 " + remark;
  message += " \u00b7 sync points re-checked";
  if (!pins.empty()) message += " \u00b7 \u2316 pinned " + firstTwo(pins, ", ", "");
  // With no hits before the import, neither "moved" nor "nothing moved" is said.
  if (!moves.empty()) {
    message += " \u00b7 moved: " + firstTwo(moves, " \u00b7 ", " more");
  } else if (!before.empty()) {
    message += " \u00b7 nothing moved";
  }
  return {true, std::move(message)};
}

// ---- ScoreSync ----

struct ScoreSync::Watch {
  std::string path;
  std::string name;
  bool archive = false;
  std::optional<std::int64_t> lastAccepted;  // none until a read succeeds
  // The open cue the watch belongs to, as (index, number of cues).
  int cueIndex = 0;
  // The index alone can miss a change: if cue 0 of 3 is removed and index 0 stays active, another
  // cue now sits there, and only the count, 3 to 2, tells.
  std::size_t cueCount = 0;
  std::optional<Scheduler::TimerId> timer;
  CueStore::Subscription subscription;
};

ScoreSync::ScoreSync(ControllerContext context) : ctx_(std::move(context)) {}

// The timer callback holds a bare this and, unlike the host replies, does not check life_, so a
// pending tick must be cancelled here.
ScoreSync::~ScoreSync() {
  if (watch_ && watch_->timer) ctx_.scheduler.cancel(*watch_->timer);
}

void ScoreSync::unexpected(const std::string& detail) const {
  if (ctx_.unexpectedError) ctx_.unexpectedError(detail);
}

bool ScoreSync::ingestScore(const ScorePayload& payload, const std::string& name) {
  const IngestOutcome outcome = ingestScoreInto(ctx_.store, payload, name);
  ctx_.store.flash(outcome.message);
  return outcome.ok;
}

// A file as read for its path: an archive's bytes, MuseScore text, or MusicXML text.
bool ScoreSync::ingestFile(const std::string& path, HostReply file, const std::string& name) {
  // Must agree with readsBytes: both kinds of archive arrive in file.bytes, everything else in
  // file.value.
  if (isArchivePath(path)) return ingestScore(std::move(file.bytes), name);
  if (isMxlPath(path)) {
    const IngestOutcome outcome = ingestMxlInto(ctx_.store, file.bytes, name);
    ctx_.store.flash(outcome.message);
    return outcome.ok;
  }
  std::string text = file.value.get<std::string>();
  // Any suffix not recognised so far is treated as MusicXML. MuseScore's own text has its own
  // parser and leaves no text for engraving.
  if (!isMscxPath(path)) return ingestScore(std::move(text), name);
  const IngestOutcome outcome =
      ingestReadScore(ctx_.store, parseMscxStructure(text), std::nullopt, name);
  ctx_.store.flash(outcome.message);
  return outcome.ok;
}

void ScoreSync::importFromMuseScore() {
  const auto path = ctx_.dialogs.openFile(SCORE_FILTER);
  if (!path) return;
  const std::string chosen = *path;
  // Expires with this object, so a reply that arrives later returns before using this.
  std::weak_ptr<int> alive = life_;
  ctx_.host.call(readsBytes(chosen) ? "read_media_bytes" : "read_file_text", {{"path", chosen}},
                 [this, alive, chosen](HostReply reply) {
                   if (alive.expired()) return;
                   if (!reply.ok()) return unexpected(*reply.error);
                   ingestFile(chosen, std::move(reply), baseName(chosen));
                 });
}

void ScoreSync::stopWatching() {
  ++generation_;  // answers still on their way belong to no watch now
  // Taken out of watch_ first, so current() is already false should a store call below run the
  // watch's own subscriber.
  std::unique_ptr<Watch> ended = std::move(watch_);
  if (ended && ended->timer) ctx_.scheduler.cancel(*ended->timer);
  if (ctx_.store.watching()) ctx_.store.flash("Stopped save-to-sync");
  ctx_.store.setWatching(std::nullopt);
}

// Tells whether a late callback still belongs to the running watch. If watch 4 is stopped the
// counter goes to 5 and the next watch gets 6, so an answer carrying 4 is dropped.
bool ScoreSync::current(std::uint64_t generation) const {
  return watch_ && generation == generation_;
}

void ScoreSync::watchMuseScore() {
  // Runs before the dialog, so cancelling the dialog still leaves the earlier watch ended.
  stopWatching();
  const auto path = ctx_.dialogs.openFile(SCORE_FILTER);
  if (!path) return;
  auto watch = std::make_unique<Watch>();
  watch->path = *path;
  watch->name = baseName(*path);
  watch->archive = readsBytes(*path);
  watch->cueIndex = ctx_.store.activeIndex();
  watch->cueCount = ctx_.store.cues().size();
  const std::uint64_t generation = ++generation_;
  // Another cue opening would receive the next save's structure: end the watch instead.
  watch->subscription = ctx_.store.subscribe([this, generation] {
    if (!current(generation)) return;
    if (ctx_.store.activeIndex() != watch_->cueIndex ||
        ctx_.store.cues().size() != watch_->cueCount) {
      stopWatching();
    }
  });
  watch_ = std::move(watch);
  ctx_.store.setWatching(WatchedScore{watch_->name});
  // Needs watch_ in place, and comes before poll: a poll answered at once with an error would
  // clear watch_, which arm then dereferences. The direct poll spares the first read a wait of
  // WATCH_INTERVAL.
  arm(generation);
  poll(generation);
}

// Ticks do not wait for a poll still waiting on the host.
void ScoreSync::arm(std::uint64_t generation) {
  watch_->timer = ctx_.scheduler.after(WATCH_INTERVAL, [this, generation] {
    if (!current(generation)) return;
    watch_->timer.reset();
    arm(generation);
    poll(generation);
  });
}

// Asks for the modification time first and reads the file only when that differs from the last
// accepted one. An error from either call ends the watch.
void ScoreSync::poll(std::uint64_t generation) {
  std::weak_ptr<int> alive = life_;
  const std::string path = watch_->path;
  ctx_.host.call("file_mtime", {{"path", path}}, [this, alive, generation, path](HostReply mtime) {
    if (alive.expired() || !current(generation)) return;
    if (!mtime.ok() || !mtime.value.is_number_integer()) return stopWatching();
    const std::int64_t stamp = mtime.value.get<std::int64_t>();
    // An empty lastAccepted equals no stamp, so the first poll always reads. The test is for
    // equality, so a file put back with an older time is read too.
    if (watch_->lastAccepted == stamp) return;
    // The stamp is older than the read. If the file is saved between the two, say at 105 after a
    // stamp of 100, 100 is recorded and the next poll sees 105 and reads again.
    ctx_.host.call(watch_->archive ? "read_media_bytes" : "read_file_text", {{"path", path}},
                   [this, alive, generation, path, stamp](HostReply file) {
                     if (alive.expired() || !current(generation)) return;
                     if (!file.ok()) return stopWatching();
                     // Ingesting changes the store, which may end the watch through its
                     // subscriber, so current() is asked again before watch_ is written.
                     const bool ok = ingestFile(path, std::move(file), watch_->name);
                     // A half-written file is read again at the next poll.
                     if (ok && current(generation)) watch_->lastAccepted = stamp;
                   });
  });
}

// Replaces only the cue's score notes; the bars are placed by the cue's own time signatures and
// beat unit, which stay as they are. Both failure messages return before beginHistory, so a
// refused file adds no undo step.
void ScoreSync::importMidiMockup() {
  const auto path = ctx_.dialogs.openFile(MIDI_FILTER);
  if (!path) return;
  std::weak_ptr<int> alive = life_;
  ctx_.host.call("read_media_bytes", {{"path", *path}}, [this, alive](HostReply reply) {
    if (alive.expired()) return;
    if (!reply.ok()) return unexpected(*reply.error);
    const Cue& cue = ctx_.store.cue();
    auto read = parseMidiNotes(std::span<const std::uint8_t>(reply.bytes), cue.timeSignatures,
                               cue.beatUnit);
    if (!read) return ctx_.store.flash("Couldn't read that MIDI file");
    if (read->tooLarge)
      return ctx_.store.flash("That MIDI file is too large to read (over " +
                              std::to_string(MAX_MIDI_NOTES) + " notes)");
    // Counted now because the notes are moved into the store before the message is built.
    const std::size_t n = read->notes.size();
    const int k = read->tracks;
    // One undo step of its own: undo takes the mockup's notes back.
    ctx_.store.beginHistory();
    ctx_.store.setScoreNotes(std::move(read->notes));
    ctx_.session.setShowNotes(true);
    ctx_.store.flash("Read " + std::to_string(n) + " notes from " + std::to_string(k) + " track" +
                     (k == 1 ? "" : "s") +
                     ". The \u266a score lane shows where they fall on the solved timing");
  });
}

}  // namespace tf::files
