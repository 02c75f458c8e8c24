#pragma once
// Display texts shared by every view, export and the command line: tempos,
// frames-off phrases ("spot-on", "3 frames late"; late means after the beat)
// and clock times.

#include <string>

#include "timing/report.h"

namespace tf {

enum class FramesClass { Zero, Good, Warn };

// Tempo to one decimal (halves up), without ".0" when whole: "104", "103.6".
std::string fmtBpm(double tempo);
// "0", "+3", "-1".
std::string signedFrames(int n);
// "spot-on", "1 frame late", "3 frames early".
std::string framesPhrase(int n);
// "on", "2 late", "1 early".
std::string framesShort(int n);
// "spot-on" within tolerance, else framesPhrase of the rounded value.
std::string landingPhrase(const FramesOff& framesOff);
FramesClass framesClass(const FramesOff& framesOff);
// "32.000".
std::string fmtSeconds(double s);
// "1:04.500", "-0:02.000".
std::string fmtClock(double s);
// Tempo in suggestion labels: the integer when within 1e-9 of one, else
// exactly one decimal ("97.5", "97.0").
std::string fmtTempoLabel(double tempo);

// A tempo counted in the cue's beat unit, written in the unit of the meter in
// force: the glyph of its denominator and the tempo counted in that note
// ("♪=415" for 207.5 quarter beats per minute under 3/8). Every notice, chip,
// sheet, the timeline and the command line write a tempo with these.
std::string tempoText(double tempoBU, int beatUnit, const TimeSignature& meter);
// A ramp: "accel. ♪=240→300" ("rit." when the end is not above the start).
std::string rampTempoText(double fromBU, double toBU, int beatUnit, const TimeSignature& meter);
// The tempo number alone, in the unit of the meter in force.
double tempoInMeterUnit(double tempoBU, int beatUnit, const TimeSignature& meter);

}  // namespace tf
