#include "engraver/engraver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include <sys/resource.h>

namespace tf::engraver {

QString defaultHelperDir() {
  const QString fromEnv = qEnvironmentVariable("TF_ENGRAVER_DIR");
  if (!fromEnv.isEmpty()) return fromEnv;
  if (!QCoreApplication::instance()) return QStringLiteral(TF_ENGRAVER_SOURCE_DIR);
  const QString programDir = QCoreApplication::applicationDirPath();
  const QString installed =
      QDir::cleanPath(QDir(programDir).filePath("../share/tallyframe/engraver"));
  // The source tree's helper serves only a program that runs from this
  // build's own tree: an installed copy never runs JavaScript from the path
  // it was built in, which may by now be anybody's.
  const QString buildDir = QFileInfo(QStringLiteral(TF_ENGRAVER_BUILD_DIR)).canonicalFilePath();
  const QString runsFrom = QFileInfo(programDir).canonicalFilePath();
  const bool developmentBuild =
      !buildDir.isEmpty() && (runsFrom == buildDir || runsFrom.startsWith(buildDir + '/'));
  if (developmentBuild && !QFileInfo::exists(installed + "/helper.mjs"))
    return QStringLiteral(TF_ENGRAVER_SOURCE_DIR);
  return installed;
}

namespace {

// What stderr keeps for a failure report: the helper's last words.
constexpr qsizetype STDERR_KEPT = 4096;
// Niceness of the helper process and of the thread that talks to it.
constexpr int HELPER_NICE = 10;
constexpr int THREAD_NICE = 5;
// The helper's JavaScript heap, in MiB: a score that needs more is refused
// (the helper ends) rather than taking the machine's memory.
constexpr int HELPER_HEAP_MIB = 1024;

Rect rectOf(const QJsonValue& v) {
  const QJsonArray a = v.toArray();
  if (a.size() != 4) return {};
  return {a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble()};
}

EngravedChunk chunkOf(const QJsonObject& o, int first, int last, int page) {
  EngravedChunk c;
  c.first = first;
  c.last = last;
  c.page = page;
  c.svg = o.value("svg").toString().toUtf8();
  c.width = o.value("width").toDouble();
  c.height = o.value("height").toDouble();
  for (const QJsonValue& m : o.value("measures").toArray()) {
    const QJsonObject mo = m.toObject();
    c.measures.push_back({.index = mo.value("n").toInt(),
                          .elementId = mo.value("id").toString().toStdString(),
                          .box = rectOf(mo.value("box")),
                          .content = rectOf(mo.value("content"))});
  }
  for (const QJsonValue& y : o.value("staffLines").toArray()) c.staffLines.push_back(y.toDouble());
  return c;
}

QJsonObject optionsJson(const EngraveOptions& o) {
  return {{"layout", o.layout == EngraveOptions::Layout::Page ? "page" : "system"},
          {"zoom", o.zoom},
          {"color", QString::fromStdString(o.color)},
          {"partNames", o.partNames},
          {"spacing", QString::fromStdString(o.spacing)},
          {"pageWidth", o.pageWidth}};
}

}  // namespace

// The helper's side: owns the process and talks to it one request at a time.
// Every member is used on the Engraver's thread only.
class EngraverWorker : public QObject {
  Q_OBJECT

 public:
  EngraverWorker(QString node, QString helperDir, int timeoutMs)
      : node_(std::move(node)), helperDir_(std::move(helperDir)), timeoutMs_(timeoutMs) {}

  void start(std::uint64_t generation, const QString& xml, const EngraveOptions& options) {
    current_ = generation;
    dropQueued();
    job_ = Job{.generation = generation, .options = options};
    QJsonObject req{{"op", "load"}, {"xml", xml}, {"options", optionsJson(options)}};
    queue_.push_back({generation, Kind::Load, std::move(req), 0, 0});
    pump();
  }

  void cancel(std::uint64_t generation) {
    current_ = generation;
    dropQueued();
    job_.reset();
  }

  void warm() { ensureProcess(); }

  void requestStats(std::shared_ptr<QSemaphore> done,
                    std::shared_ptr<std::atomic<std::int64_t>> rss) {
    releaseStats();  // an earlier wait that timed out
    statsDone_ = std::move(done);
    statsRss_ = std::move(rss);
    if (!process_ || process_->state() != QProcess::Running) {
      releaseStats();
      return;
    }
    queue_.push_front({0, Kind::Stats, QJsonObject{{"op", "stats"}}, 0, 0});
    pump();
  }

  void shutdown() {
    if (!process_) return;
    process_->disconnect(this);
    // An idle helper ends at the end of its input; a busy one (a long
    // engraving) is not waited for.
    if (inFlight_) process_->kill();
    process_->closeWriteChannel();
    if (!process_->waitForFinished(2000)) {
      process_->kill();
      process_->waitForFinished(2000);
    }
    delete process_;
    process_ = nullptr;
  }

 signals:
  void outlined(std::uint64_t generation, const tf::engraver::ScoreOutline& outline);
  void chunkReady(std::uint64_t generation, const tf::engraver::EngravedChunk& chunk);
  void finished(std::uint64_t generation);
  void failed(std::uint64_t generation, const QString& reason);
  void unavailable(const QString& reason);

 private:
  enum class Kind { Load, Render, Stats };
  struct Request {
    std::uint64_t generation = 0;
    Kind kind = Kind::Load;
    QJsonObject body;
    int from = 0, to = 0;
  };
  struct Job {
    std::uint64_t generation = 0;
    EngraveOptions options;
    int rendersLeft = 0;
  };

  void dropQueued() {
    std::erase_if(queue_, [](const Request& r) { return r.kind != Kind::Stats; });
  }

  // Why the helper cannot start, or nothing.
  std::optional<QString> missing() const {
    const QFileInfo node(node_);
    if (!node.exists() || !node.isExecutable())
      return QStringLiteral("Node.js is not installed (%1 not found)").arg(node_);
    if (!QFileInfo::exists(helperDir_ + "/helper.mjs"))
      return QStringLiteral("the engraving helper is missing (%1/helper.mjs)").arg(helperDir_);
    if (!QFileInfo::exists(helperDir_ + "/node_modules/verovio/package.json"))
      return QStringLiteral(
                 "the engraver is not installed (%1/node_modules/verovio; scripts/install-deps "
                 "installs it)")
          .arg(helperDir_);
    return std::nullopt;
  }

  bool ensureProcess() {
    if (process_ && process_->state() == QProcess::Running) return true;
    if (dead_) return giveUp(deadReason_), false;
    if (const auto why = missing()) return giveUp(*why), false;
    delete process_;
    process_ = new QProcess(this);
    answered_ = false;
    stderr_.clear();
    buffer_.clear();
    process_->setProgram(node_);
    process_->setArguments({QStringLiteral("--max-old-space-size=%1").arg(HELPER_HEAP_MIB),
                            helperDir_ + "/helper.mjs"});
    process_->setWorkingDirectory(helperDir_);
    // Engraving is background work: on a machine with few cores the helper
    // must not take the CPU from the UI thread while it paints.
    process_->setChildProcessModifier([] { setpriority(PRIO_PROCESS, 0, HELPER_NICE); });
    // So does this thread, which reads the helper's large answers (on Linux
    // a niceness set this way belongs to the calling thread only).
    setpriority(PRIO_PROCESS, 0, THREAD_NICE);
    connect(process_, &QProcess::readyReadStandardOutput, this, &EngraverWorker::readAnswers);
    connect(process_, &QProcess::readyReadStandardError, this, [this] {
      stderr_ += process_->readAllStandardError();
      if (stderr_.size() > STDERR_KEPT) stderr_ = stderr_.right(STDERR_KEPT);
    });
    connect(process_, &QProcess::finished, this, &EngraverWorker::stopped);
    process_->start();
    // On this thread, not the UI's: waiting for the start blocks no view.
    if (!process_->waitForStarted(10000)) {
      giveUp(QStringLiteral("Node.js could not be started (%1: %2)")
                 .arg(node_, process_->errorString()));
      return false;
    }
    return true;
  }

  // The helper cannot run at all: every request fails from now on.
  void giveUp(const QString& reason) {
    dead_ = true;
    deadReason_ = reason;
    emit unavailable(reason);
    for (const Request& r : queue_)
      if (r.kind != Kind::Stats) emit failed(r.generation, reason);
    queue_.clear();
    releaseStats();
  }

  void releaseStats(std::int64_t rss = 0) {
    if (!statsDone_) return;
    statsRss_->store(rss);
    statsDone_->release();
    statsDone_.reset();
    statsRss_.reset();
  }

  void pump() {
    if (inFlight_ || queue_.empty()) return;
    if (!ensureProcess()) return;
    inFlight_ = std::move(queue_.front());
    queue_.pop_front();
    QJsonObject body = inFlight_->body;
    body.insert("id", static_cast<qint64>(inFlight_->generation));
    process_->write(QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n');
    // A request the helper has not answered in time ends it: the next
    // request starts a fresh one.
    if (!deadline_) {
      deadline_ = new QTimer(this);
      deadline_->setSingleShot(true);
      connect(deadline_, &QTimer::timeout, this, &EngraverWorker::tookTooLong);
    }
    deadline_->start(timeoutMs_);
  }

  void tookTooLong() {
    if (!inFlight_ || !process_) return;
    timedOut_ = true;
    answered_ = true;  // it ran: only this request was too much for it
    process_->kill();
  }

  void readAnswers() {
    buffer_ += process_->readAllStandardOutput();
    qsizetype end;
    while ((end = buffer_.indexOf('\n')) >= 0) {
      const QByteArray line = buffer_.left(end);
      buffer_.remove(0, end + 1);
      if (!line.trimmed().isEmpty()) answer(line);
    }
  }

  void answer(const QByteArray& line) {
    if (!inFlight_) return;
    if (deadline_) deadline_->stop();
    const Request req = std::move(*inFlight_);
    inFlight_.reset();
    answered_ = true;
    QJsonParseError error{};
    const QJsonObject a = QJsonDocument::fromJson(line, &error).object();
    if (req.kind == Kind::Stats) {
      releaseStats(static_cast<std::int64_t>(a.value("rss").toDouble()));
    } else if (req.generation == current_ && job_) {
      if (error.error != QJsonParseError::NoError) {
        fail(req.generation, QStringLiteral("The engraver answered something unreadable"));
      } else if (!a.value("ok").toBool()) {
        fail(req.generation, a.value("error").toString());
      } else if (req.kind == Kind::Load) {
        loaded(req.generation, a);
      } else {
        rendered(req, a);
      }
    }
    pump();
  }

  void fail(std::uint64_t generation, const QString& reason) {
    dropQueued();
    job_.reset();
    emit failed(generation, reason);
  }

  void loaded(std::uint64_t generation, const QJsonObject& a) {
    ScoreOutline outline;
    outline.measureCount = a.value("measures").toInt();
    for (const QJsonValue& l : a.value("labels").toArray())
      outline.labels.push_back(l.toString().toStdString());
    for (const QJsonValue& p : a.value("parts").toArray()) {
      const QJsonObject po = p.toObject();
      outline.parts.push_back(
          {po.value("name").toString().toStdString(), std::max(1, po.value("staves").toInt())});
    }
    emit outlined(generation, outline);
    const int n = outline.measureCount;
    if (n <= 0) {
      job_.reset();
      emit finished(generation);
      return;
    }
    std::vector<std::pair<int, int>> ranges;
    if (job_->options.layout == EngraveOptions::Layout::Page) {
      ranges.emplace_back(1, n);
    } else {
      const int size = std::max(1, job_->options.chunkMeasures);
      const int first = std::clamp(job_->options.firstMeasure, 1, n);
      const int firstEnd = std::min(n, first + std::max(1, job_->options.firstChunkMeasures) - 1);
      ranges.emplace_back(first, firstEnd);
      for (int s = firstEnd + 1; s <= n; s += size)
        ranges.emplace_back(s, std::min(n, s + size - 1));
      for (int s = 1; s < first; s += size)
        ranges.emplace_back(s, std::min(first - 1, s + size - 1));
    }
    job_->rendersLeft = static_cast<int>(ranges.size());
    // A system chunk after the first bar starts one bar early, so its first
    // bar is drawn without the clef, key and meter that open a system; the
    // bar before is left out of the answer.
    const bool system = job_->options.layout == EngraveOptions::Layout::System;
    for (const auto& [from, to] : ranges) {
      const int drawFrom = system && from > 1 ? from - 1 : from;
      queue_.push_back({generation, Kind::Render,
                        QJsonObject{{"op", "render"}, {"from", drawFrom}, {"to", to}}, from, to});
    }
  }

  void rendered(const Request& req, const QJsonObject& a) {
    if (a.contains("pages")) {
      int page = 0;
      for (const QJsonValue& p : a.value("pages").toArray())
        emit chunkReady(req.generation, chunkOf(p.toObject(), req.from, req.to, ++page));
    } else {
      EngravedChunk chunk = chunkOf(a, req.from, req.to, 0);
      std::erase_if(chunk.measures, [&](const EngravedMeasure& m) {
        return m.index < req.from || m.index > req.to;
      });
      emit chunkReady(req.generation, chunk);
    }
    if (--job_->rendersLeft == 0) {
      job_.reset();
      emit finished(req.generation);
    }
  }

  // The helper ended. Before its first answer it cannot run here (its
  // package is broken, say); later it is started again for the next request.
  void stopped(int exitCode, QProcess::ExitStatus status) {
    if (deadline_) deadline_->stop();
    const QString said = QString::fromUtf8(stderr_).trimmed();
    const bool timedOut = std::exchange(timedOut_, false);
    const QString reason =
        timedOut ? QStringLiteral("this score took longer than %1 s to engrave and was stopped")
                       .arg(timeoutMs_ / 1000.0)
        : said.isEmpty()
            ? QStringLiteral("the engraving helper stopped (%1)")
                  .arg(status == QProcess::CrashExit ? QStringLiteral("crashed")
                                                     : QStringLiteral("exit %1").arg(exitCode))
            : QStringLiteral("the engraving helper stopped: %1").arg(said);
    const std::optional<Request> lost = std::move(inFlight_);
    inFlight_.reset();
    buffer_.clear();
    if (process_) process_->deleteLater();
    process_ = nullptr;
    if (!answered_) {
      if (lost && lost->kind != Kind::Stats) emit failed(lost->generation, reason);
      giveUp(reason);
      return;
    }
    if (lost && lost->kind == Kind::Stats) releaseStats();
    if (lost && lost->kind != Kind::Stats && lost->generation == current_)
      fail(lost->generation, reason);
    pump();
  }

  const QString node_;
  const QString helperDir_;
  const int timeoutMs_;
  QProcess* process_ = nullptr;
  QTimer* deadline_ = nullptr;
  bool timedOut_ = false;
  QByteArray buffer_;
  QByteArray stderr_;
  bool answered_ = false;
  bool dead_ = false;
  QString deadReason_;
  std::uint64_t current_ = 0;
  std::optional<Job> job_;
  std::deque<Request> queue_;
  std::optional<Request> inFlight_;
  // A stats request's answer: set, then released, on this thread; waited
  // for on the Engraver's.
  std::shared_ptr<QSemaphore> statsDone_;
  std::shared_ptr<std::atomic<std::int64_t>> statsRss_;
};

Engraver::Engraver(Config config, QObject* parent) : QObject(parent), config_(std::move(config)) {
  qRegisterMetaType<ScoreOutline>();
  qRegisterMetaType<EngravedChunk>();
  qRegisterMetaType<std::uint64_t>("std::uint64_t");
  const QString dir = config_.helperDir.isEmpty() ? defaultHelperDir() : config_.helperDir;
  worker_ = new EngraverWorker(config_.node, dir, config_.requestTimeoutMs);
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  // Answers for a superseded request are dropped here too: the worker may
  // have sent them before it learnt of the newer one.
  connect(worker_, &EngraverWorker::outlined, this, [this](std::uint64_t g, const ScoreOutline& o) {
    if (g == generation_) emit outlined(g, o);
  });
  connect(worker_, &EngraverWorker::chunkReady, this,
          [this](std::uint64_t g, const EngravedChunk& c) {
            if (g == generation_) emit chunkReady(g, c);
          });
  connect(worker_, &EngraverWorker::finished, this, [this](std::uint64_t g) {
    if (g == generation_) emit finished(g);
  });
  connect(worker_, &EngraverWorker::failed, this, [this](std::uint64_t g, const QString& why) {
    if (g == generation_) emit failed(g, why);
  });
  connect(worker_, &EngraverWorker::unavailable, this, &Engraver::markUnavailable);
  thread_.setObjectName(QStringLiteral("engraver"));
  thread_.start();
}

Engraver::~Engraver() {
  QMetaObject::invokeMethod(
      worker_, [w = worker_] { w->shutdown(); }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

void Engraver::start() {
  if (!unavailable_.isEmpty()) return;
  QMetaObject::invokeMethod(
      worker_, [w = worker_] { w->warm(); }, Qt::QueuedConnection);
}

std::uint64_t Engraver::engrave(const QString& musicXml, const EngraveOptions& options) {
  const std::uint64_t g = ++generation_;
  if (!unavailable_.isEmpty()) {
    QMetaObject::invokeMethod(
        this,
        [this, g] {
          if (g == generation_) emit failed(g, unavailable_);
        },
        Qt::QueuedConnection);
    return g;
  }
  QMetaObject::invokeMethod(
      worker_, [w = worker_, g, musicXml, options] { w->start(g, musicXml, options); },
      Qt::QueuedConnection);
  return g;
}

void Engraver::cancel() {
  const std::uint64_t g = ++generation_;
  QMetaObject::invokeMethod(
      worker_, [w = worker_, g] { w->cancel(g); }, Qt::QueuedConnection);
}

std::int64_t Engraver::helperMemoryBytes(int timeoutMs) {
  // Shared with the worker, so a wait that times out leaves nothing dangling.
  auto done = std::make_shared<QSemaphore>(0);
  auto rss = std::make_shared<std::atomic<std::int64_t>>(0);
  QMetaObject::invokeMethod(
      worker_, [w = worker_, done, rss] { w->requestStats(done, rss); }, Qt::QueuedConnection);
  if (!done->tryAcquire(1, timeoutMs)) return 0;
  return rss->load();
}

void Engraver::markUnavailable(const QString& reason) {
  if (!unavailable_.isEmpty()) return;
  unavailable_ = reason.isEmpty() ? QStringLiteral("the engraver cannot run") : reason;
  const QString line =
      QStringLiteral("engraver unavailable, drawing staves instead: ") + unavailable_;
  if (config_.log)
    config_.log(line);
  else
    qWarning("%s", qPrintable(line));
}

}  // namespace tf::engraver

#include "engraver.moc"
