/*
 * Makes two kinds of converted copy of a movie, a proxy and a smaller scrub copy, and answers
 * whether an existing copy can still stand in for its source. Each copy's path is derived from the
 * source path, so no record of copies is kept: the file system and its modification times are the
 * state. Both start functions fill an EncodeRequest whose prepare step finds ffmpeg and probes the
 * source, then pass it through one shared gate that may settle the job without encoding. The
 * command table exposes probing and scrub copies, the latter by waiting for the job to end.
 */
#include "host/media_copies.h"

#include <sys/stat.h>

#include "host/encoder.h"
#include "media/media_probe.h"

namespace tf::host {

namespace {

// proxyPathFor's result has to end in exactly this text, because scrubCopyPathFor cuts off that
// many characters.
constexpr const char* kProxySuffix = " (Tallyframe proxy).mp4";
constexpr const char* kScrubSuffix = " (Tallyframe scrub).mp4";
constexpr const char* kTranscodeFailed =
    "transcode failed \xE2\x80\x94 the file may be corrupt or an unknown codec";
constexpr const char* kScrubFailed = "the scrub copy could not be made from this file";

// stat follows symbolic links, so a link to a regular file passes, while a directory, a device or
// a path that cannot be read gives false.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Finds the encoder on the job's thread (it runs each candidate once) and
// reads the source's length for the fraction done.
std::optional<std::string> findEncoderAndLength(EncodeRequest& r,
                                                const std::vector<std::string>& candidates,
                                                const std::string& source) {
  // The result is inverted from what optional often means: a string is the failure text, and
  // nullopt means the request is ready.
  const auto ffmpeg = findFfmpeg(candidates);
  if (!ffmpeg) return std::string("ffmpeg not found");
  r.program = *ffmpeg;
  r.durationSeconds = media::probeMedia(source).info.duration;
  return std::nullopt;
}

// Both kinds of copy go through here. A bad source or a current copy yields a job that is already
// over, so callers get an outcome the same way in every case.
std::unique_ptr<EncodeJob> start(const std::string& source, const std::string& output,
                                 EncodeRequest request, EncodeJob::Progress onProgress,
                                 EncodeJob::Finished onFinished) {
  // Only an existing file of the user's is handed to the encoder.
  if (!isRegularFile(source))
    return EncodeJob::over(
        {EncodeState::Failed, "", "not a file that can be transcoded: " + source, false},
        onFinished);
  // This has to follow the source check: copyIsCurrent also accepts a copy whose source is gone,
  // which would turn a missing source into Done.
  if (copyIsCurrent(output, source))
    return EncodeJob::over({EncodeState::Done, output, "", true}, onFinished);
  request.output = output;
  return std::make_unique<EncodeJob>(std::move(request), std::move(onProgress),
                                     std::move(onFinished));
}

}  // namespace

std::string scrubCopyPathFor(const std::string& source) {
  std::string path = proxyPathFor(source);
  // Swaps one suffix for the other: "a (Tallyframe proxy).mp4" is cut back to "a" and becomes "a
  // (Tallyframe scrub).mp4".
  path.resize(path.size() - std::string(kProxySuffix).size());
  return path + kScrubSuffix;
}

std::vector<std::string> scrubCopyArguments(const std::string& source, bool hdMatrix) {
  // Half size (even dimensions) with the area filter; every frame a key frame
  // and no reordering, each frame keeping its source time.
  std::string scale = "scale=trunc(iw/4)*2:trunc(ih/4)*2:flags=area";
  if (hdMatrix) scale += ":in_color_matrix=bt709:out_color_matrix=bt709";
  // The "file:" prefix keeps ffmpeg from reading a colon in the path as a protocol name. Sound,
  // subtitle and data streams are left out, and "-g 1" with "-bf 0" lets a seek decode just the
  // frame it wants.
  std::vector<std::string> args = {
      "-y",  "-i",   "file:" + source, "-map",    "0:v:0",     "-an",        "-sn", "-dn", "-vf",
      scale, "-c:v", "libx264",        "-preset", "veryfast",  "-crf",       "18",  "-g",  "1",
      "-bf", "0",    "-pix_fmt",       "yuv420p", "-fps_mode", "passthrough"};
  if (hdMatrix)
    args.insert(args.end(),
                {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
  args.insert(args.end(), {"-movflags", "+faststart", "{partial}"});
  return args;
}

// Compares modification times, seconds first and nanoseconds only on a tie. Equal times count as
// current; a copy at 100 s + 5 ns is stale against a source at 100 s + 7 ns.
bool copyIsCurrent(const std::string& copy, const std::string& source) {
  struct stat c {
  }, s{};
  if (::stat(copy.c_str(), &c) != 0 || !S_ISREG(c.st_mode)) return false;
  if (::stat(source.c_str(), &s) != 0) return true;  // a copy of a source now gone still plays
  if (c.st_mtim.tv_sec != s.st_mtim.tv_sec) return c.st_mtim.tv_sec > s.st_mtim.tv_sec;
  return c.st_mtim.tv_nsec >= s.st_mtim.tv_nsec;
}

std::optional<std::string> currentProxy(const std::string& source) {
  std::string p = proxyPathFor(source);
  return copyIsCurrent(p, source) ? std::optional(p) : std::nullopt;
}

std::optional<std::string> currentScrubCopy(const std::string& source) {
  std::string p = scrubCopyPathFor(source);
  return copyIsCurrent(p, source) ? std::optional(p) : std::nullopt;
}

std::unique_ptr<EncodeJob> startProxy(const std::string& source,
                                      const std::vector<std::string>& candidates,
                                      EncodeJob::Progress onProgress,
                                      EncodeJob::Finished onFinished) {
  EncodeRequest r;
  r.args = transcodeArguments(source, "");
  // Overwrites the last argument, so this relies on transcodeArguments putting the output path at
  // the end.
  r.args.back() = "{partial}";
  r.failureText = kTranscodeFailed;
  // Captures by value, since prepare runs later on the job's thread, when the caller's references
  // may no longer be valid.
  r.prepare = [candidates, source](EncodeRequest& req) {
    return findEncoderAndLength(req, candidates, source);
  };
  return start(source, proxyPathFor(source), std::move(r), std::move(onProgress),
               std::move(onFinished));
}

std::unique_ptr<EncodeJob> startScrubCopy(const std::string& source,
                                          const std::vector<std::string>& candidates,
                                          EncodeJob::Progress onProgress,
                                          EncodeJob::Finished onFinished) {
  EncodeRequest r;
  r.failureText = kScrubFailed;
  // The arguments are built here rather than up front because the colour matrix choice depends on
  // the probe, which then also runs off the caller's thread.
  r.prepare = [candidates, source](EncodeRequest& req) -> std::optional<std::string> {
    const auto ffmpeg = findFfmpeg(candidates);
    if (!ffmpeg) return std::string("ffmpeg not found");
    req.program = *ffmpeg;
    const media::MediaProbe probe = media::probeMedia(source);
    req.durationSeconds = probe.info.duration;
    // An untagged 1080-line picture is converted and tagged as BT.709, matching what players
    // assume for it; one tagged "smpte170m", or an untagged one of 576 lines, gets no matrix
    // options.
    req.args = scrubCopyArguments(source, probe.colourMatrix.empty() && probe.info.height >= 720);
    return std::nullopt;
  };
  return start(source, scrubCopyPathFor(source), std::move(r), std::move(onProgress),
               std::move(onFinished));
}

// Falls back to the source when the scrub copy is absent or older, so the caller gets a path in
// every case.
std::string pictureFileFor(const std::string& source, bool showOriginal) {
  if (showOriginal) return source;
  return currentScrubCopy(source).value_or(source);
}

void registerMediaCopyCommands(CommandTable& table, const HostConfig& config) {
  // An empty list in the configuration means the defaults, not that no encoder is allowed.
  const std::vector<std::string> candidates =
      config.ffmpegCandidates.empty() ? defaultFfmpegCandidates() : config.ffmpegCandidates;
  table.add({"media_probe", {{"path", ArgType::Text}}, RunsOn::Background, [](const Args& a) {
               const media::MediaProbe p = media::probeMedia(a.text("path"));
               // Only a missing file fails the command. Other probe errors still answer with the
               // full object, where decodable, error and errorCode tell what went wrong.
               if (p.errorCode == media::PictureError::Missing) return Answer::failure(p.error);
               const media::PictureInfo& i = p.info;
               // Keys without a value stay present as null, so a reader can rely on the same set
               // each time; the steps below fill in the optional ones.
               Json j = {{"duration", i.duration},
                         {"width", i.width},
                         {"height", i.height},
                         {"rateNum", i.rateNum},
                         {"rateDen", i.rateDen},
                         {"frameRate", i.frameRate()},
                         {"frameCount", i.frameCount},
                         {"codec", i.codec},
                         {"startTimecode", nullptr},
                         {"hasAudio", i.hasSound},
                         {"decodable", p.decodable},
                         {"error", p.decodable ? Json(nullptr) : Json(p.error)},
                         {"errorCode", int(p.errorCode)},
                         {"keyFrameInterval", p.keyFrameInterval},
                         {"longGop", p.longGop()},
                         {"pictureEndSec", nullptr},
                         {"warning", nullptr}};
               // A file cut short: the picture stops before its stated length.
               if (p.pictureEndsAt) {
                 j["pictureEndSec"] = *p.pictureEndsAt;
                 j["warning"] = p.truncationNote();
               }
               if (i.startTimecode) j["startTimecode"] = *i.startTimecode;
               return Answer::json(std::move(j));
             }});
  table.add({"make_scrub_copy",
             {{"path", ArgType::Text}},
             RunsOn::Background,
             [candidates](const Args& a) {
               auto job = startScrubCopy(a.text("path"), candidates);
               // Blocks this background call until the job ends; the outcome is dereferenced
               // unchecked right after, so the wait must come first.
               job->wait();
               const EncodeOutcome out = *job->outcome();
               if (out.state != EncodeState::Done) return Answer::failure(out.error);
               // The path may be that of a copy that was already current, in which case nothing
               // was encoded.
               return Answer::json(out.path);
             }});
}

}  // namespace tf::host
