/*
 * Turns tempos, frame offsets and times into display text. Values are rounded first and the
 * rounded value is then tested for zero or a whole number, so the text agrees with the digits
 * shown. Tempos counted in beat units go through tempoInMeterUnit before they are printed beside a
 * note glyph.
 */
#include "timing/format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "timing/rounding.h"

namespace tf {

namespace {

std::string printf1(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Whole numbers print without a decimal; -0 prints as 0.
std::string wholeText(double v) { return printf1("%.0f", v == 0 ? 0.0 : v); }

std::string plural(int k, const char* word) {
  return std::to_string(k) + " " + word + (k == 1 ? "" : "s");
}

}  // namespace

std::string fmtBpm(double tempo) {
  // Testing the rounded value means 119.96 reads "120", not "120.0".
  const double r = roundOneDecimal(tempo);
  if (!std::isfinite(r)) return printf1("%g", r);
  if (r == std::floor(r)) return wholeText(r);
  return printf1("%.1f", r);
}

std::string signedFrames(int n) {
  if (n > 0) return "+" + std::to_string(n);
  return std::to_string(n);
}

std::string framesPhrase(int n) {
  if (n == 0) return "spot-on";
  const int k = std::abs(n);
  return plural(k, "frame") + (n > 0 ? " late" : " early");
}

std::string framesShort(int n) {
  if (n == 0) return "on";
  return std::to_string(std::abs(n)) + (n > 0 ? " late" : " early");
}

std::string landingPhrase(const FramesOff& f) {
  return f.withinTolerance ? "spot-on" : framesPhrase(f.rounded);
}

FramesClass framesClass(const FramesOff& f) {
  // Zero wins over tolerance: an offset that rounds to 0 is Zero even when withinTolerance is
  // false.
  if (f.rounded == 0) return FramesClass::Zero;
  return f.withinTolerance ? FramesClass::Good : FramesClass::Warn;
}

std::string fmtSeconds(double s) {
  const double r = roundHalfUp(s * 1000) / 1000;
  return printf1("%.3f", r == 0 ? 0.0 : r);
}

std::string fmtClock(double s) {
  if (!std::isfinite(s)) return printf1("%g", s);
  // Rounding to whole milliseconds before splitting lets the carry reach the minutes: 59.9996 s
  // becomes 60000 ms and prints "1:00.000". The sign needs total > 0, so -0.0001 s prints without
  // a minus.
  const double ms = roundHalfUp(std::fabs(s) * 1000);
  const long long total = static_cast<long long>(ms);
  const long long minutes = total / 60000;
  const long long rest = total % 60000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%lld:%02lld.%03lld", (s < 0 && total > 0) ? "-" : "", minutes,
                rest / 1000, rest % 1000);
  return buf;
}

std::string fmtTempoLabel(double tempo) {
  const double whole = roundHalfUp(tempo);
  if (std::fabs(tempo - whole) <= 1e-9) return wholeText(whole);
  const double r = roundOneDecimal(tempo);
  return printf1("%.1f", r == 0 ? 0.0 : r);
}

// A tempo of 60 counted in quarters (beatUnit 4) becomes 60 * 8 / 4 = 120 under a denominator of
// 8. A non-positive unit or denominator returns the tempo unchanged.
double tempoInMeterUnit(double tempoBU, int beatUnit, const TimeSignature& meter) {
  if (beatUnit <= 0 || meter.denominator <= 0) return tempoBU;
  return tempoBU * meter.denominator / beatUnit;
}

std::string tempoText(double tempoBU, int beatUnit, const TimeSignature& meter) {
  return noteGlyph(meter.denominator > 0 ? meter.denominator : beatUnit) + "=" +
         fmtBpm(tempoInMeterUnit(tempoBU, beatUnit, meter));
}

std::string rampTempoText(double fromBU, double toBU, int beatUnit, const TimeSignature& meter) {
  return std::string(toBU > fromBU ? "accel. " : "rit. ") + tempoText(fromBU, beatUnit, meter) +
         "\u2192" + fmtBpm(tempoInMeterUnit(toBU, beatUnit, meter));
}

}  // namespace tf
