// The machine-local display settings: read once at creation, each setter
// applies its bounds and writes the persisted text value.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "session/session.h"
#include "session_internal.h"
#include "timing/rounding.h"

namespace tf {

namespace {

// Accepts text only when all of it is one finite number. "52px" stops short of the end and gives
// none, as does empty text, and the isfinite test is needed because from_chars also reads "inf"
// and "nan". Callers treat none as "keep the default".
std::optional<double> parseNumber(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  double v = 0;
  const char* b = text->data();
  const char* e = b + text->size();
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Writes the shortest text that from_chars reads back to the same double, whatever the locale, so
// 0.5 is stored as "0.5". If the conversion failed the result would be empty, which parseNumber
// reads as none.
std::string numberText(double v) {
  char buf[32];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, ec == std::errc() ? p : buf);
}

// Rounds first, then clamps, so the result stays within lo..hi; lo must not exceed hi.
int clampPx(double v, int lo, int hi) { return std::clamp(roundToInt(v), lo, hi); }

}  // namespace

// Fills a local copy that starts from the defaults and assigns it once at the end, so a throw
// halfway leaves no mix of stored and default values. Reports no change to listeners.
void Session::readSettings() {
  DisplaySettings s;
  try {
    auto get = [this](const char* key) { return settingsStore_.get(key); };
    s.showFilm = get("tf:showFilm") == std::optional<std::string>("1");
    if (auto v = parseNumber(get("tf:filmH"))) s.filmH = clampPx(*v, 36, 120);
    // A number outside 0.5 to 2 is ignored here, not clamped: a stored "3" leaves the scale at
    // 1.0, while setUiScale(3) gives 2.
    if (auto t = get("tf:uiScale")) {
      if (*t == "auto") {
        s.uiScale.reset();
      } else if (auto v = parseNumber(t); v && *v >= 0.5 && *v <= 2) {
        s.uiScale = *v;
      }
    }
    // The "null" that setViewerH stores fails to parse, which leaves the height unset.
    if (auto v = parseNumber(get("tf:viewerH"))) s.viewerH = roundToInt(*v);
    if (auto v = parseNumber(get("tf:workSplit"))) s.workSplit = std::clamp(*v, 0.25, 0.75);
    if (auto v = parseNumber(get("tf:musicLaneH"))) s.musicLaneH = clampPx(*v, 40, 140);
    if (auto v = parseNumber(get("tf:rollH"))) s.rollH = clampPx(*v, 56, 200);
    s.tempoLane = get("tf:tempoLane") == std::optional<std::string>("1");
    // Flags that default to on are compared with "0" and those that default to off with "1", so a
    // missing key or odd text gives the default either way.
    s.showWave = get("tf:showWave") != std::optional<std::string>("0");
    if (auto t = get("tf:clickSink"); t && !t->empty()) s.clickSinkId = *t;
    if (auto v = parseNumber(get("tf:outputLatency"))) s.outputLatencyMs = clampPx(*v, 20, 500);
    if (get("tf:curveSnap") == std::optional<std::string>("dec")) s.curveSnap = CurveSnap::Tenths;
    if (get("tf:curveBend") == std::optional<std::string>("free")) s.curveBendMode = BendMode::Free;
    s.showNotes = get("tf:showNotes") != std::optional<std::string>("0");
    s.feetFrames = get("tf:feetFrames") == std::optional<std::string>("1");
    s.pictureFromOriginal = get("tf:pictureOriginal") == std::optional<std::string>("1");
  } catch (...) {
    s = DisplaySettings{};  // unreadable settings: every one takes its default
  }
  settings_ = s;
}

// None removes the key. Exceptions end here so that the setters, which have already updated
// settings_, still go on to report the change.
void Session::writeSetting(const std::string& key, const std::optional<std::string>& value) {
  try {
    if (value) {
      settingsStore_.set(key, *value);
    } else {
      settingsStore_.remove(key);
    }
  } catch (...) {
    // Not persisted: the value still applies until the application closes.
  }
}

// Writes and reports even when the value is unchanged. The Op spans the whole change, so listeners
// hear of it after both the field and its text are set.
void Session::setFlag(bool DisplaySettings::*field, const char* key, bool on) {
  Op op(*this);
  settings_.*field = on;
  writeSetting(key, on ? "1" : "0");
  changed(SessionChange::Display);
}

// Stores the clamped value, not the request: a filmH of 200 becomes 120 and is saved as "120".
// Keep each caller's bounds equal to those in readSettings, or a saved size could change at the
// next start.
void Session::setPixels(int DisplaySettings::*field, const char* key, double px, int lo, int hi) {
  if (!std::isfinite(px)) return;
  Op op(*this);
  settings_.*field = clampPx(px, lo, hi);
  writeSetting(key, std::to_string(settings_.*field));
  changed(SessionChange::Display);
}

void Session::setShowFilm(bool on) { setFlag(&DisplaySettings::showFilm, "tf:showFilm", on); }

void Session::setFilmH(double px) { setPixels(&DisplaySettings::filmH, "tf:filmH", px, 36, 120); }

void Session::setUiScale(std::optional<double> scale) {
  if (scale && !std::isfinite(*scale)) return;
  Op op(*this);
  if (scale) {
    settings_.uiScale = std::clamp(*scale, 0.5, 2.0);
    writeSetting("tf:uiScale", numberText(*settings_.uiScale));
  } else {
    settings_.uiScale.reset();
    // "auto" has to be written out, since removing the key would read back as the default of 1.0.
    writeSetting("tf:uiScale", "auto");
  }
  changed(SessionChange::Display);
}

void Session::setViewerH(std::optional<double> px) {
  if (px && !std::isfinite(*px)) return;
  Op op(*this);
  if (px) {
    settings_.viewerH = roundToInt(*px);
    writeSetting("tf:viewerH", std::to_string(*settings_.viewerH));
  } else {
    settings_.viewerH.reset();
    writeSetting("tf:viewerH", "null");
  }
  changed(SessionChange::Display);
}

void Session::setWorkSplit(double split) {
  if (!std::isfinite(split)) return;
  Op op(*this);
  settings_.workSplit = std::clamp(split, 0.25, 0.75);
  writeSetting("tf:workSplit", numberText(settings_.workSplit));
  changed(SessionChange::Display);
}

void Session::setMusicLaneH(double px) {
  setPixels(&DisplaySettings::musicLaneH, "tf:musicLaneH", px, 40, 140);
}

void Session::setRollH(double px) { setPixels(&DisplaySettings::rollH, "tf:rollH", px, 56, 200); }

void Session::setTempoLane(bool on) { setFlag(&DisplaySettings::tempoLane, "tf:tempoLane", on); }

void Session::setShowWave(bool on) { setFlag(&DisplaySettings::showWave, "tf:showWave", on); }

void Session::setClickSink(std::optional<std::string> id) {
  Op op(*this);
  // An empty id counts as none, as it does when read, and so removes the key.
  if (id && id->empty()) id.reset();
  settings_.clickSinkId = id;
  writeSetting("tf:clickSink", id);
  changed(SessionChange::Display);
}

void Session::setOutputLatencyMs(int ms) {
  Op op(*this);
  settings_.outputLatencyMs = std::clamp(ms, 20, 500);
  writeSetting("tf:outputLatency", std::to_string(settings_.outputLatencyMs));
  changed(SessionChange::Display);
}

void Session::setCurveSnap(CurveSnap mode) {
  Op op(*this);
  settings_.curveSnap = mode;
  // Reading looks only for "dec"; "whole" simply falls through to the default.
  writeSetting("tf:curveSnap", mode == CurveSnap::Tenths ? "dec" : "whole");
  changed(SessionChange::Display);
}

void Session::setCurveBendMode(BendMode mode) {
  Op op(*this);
  settings_.curveBendMode = mode;
  writeSetting("tf:curveBend", mode == BendMode::Free ? "free" : "pinned");
  changed(SessionChange::Display);
}

void Session::setShowNotes(bool on) { setFlag(&DisplaySettings::showNotes, "tf:showNotes", on); }

void Session::setFeetFrames(bool on) { setFlag(&DisplaySettings::feetFrames, "tf:feetFrames", on); }

void Session::setPictureFromOriginal(bool on) {
  setFlag(&DisplaySettings::pictureFromOriginal, "tf:pictureOriginal", on);
}

// The outer Op makes the five nested setters one operation, so listeners are told once. The values
// repeat the DisplaySettings defaults and must be kept in step with them; film height is left
// alone.
void Session::resetLayout() {
  Op op(*this);
  setUiScale(1.0);
  setViewerH(std::nullopt);
  setWorkSplit(0.5);
  setMusicLaneH(64);
  setRollH(88);
}

// With tenths 120.26 gives 120.3, with whole steps 120.
double Session::snapCurveTempo(double tempo) const {
  return settings_.curveSnap == CurveSnap::Tenths ? roundToStep(tempo, 0.1) : roundHalfUp(tempo);
}

}  // namespace tf
