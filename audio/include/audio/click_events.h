#pragma once
// Which beats click, for the live metronome and the click-track file alike.

#include <vector>

#include "audio/click_voice.h"
#include "timing/report.h"

namespace tf::audio {

// The felt beats of bars where the click is on or that warn of its return,
// from bar 1 to the report grid's last downbeat. A simple meter clicks every
// grid beat; a compound one (feltGroup 3) clicks its dotted beats at the
// downbeat plus k × group × beatUnit / denominator beat units, timed on the
// cue's tempo function, whatever unit the tempo counts. Downbeats are "down"
// except in a warning bar, where every click is "beat".
//
// With `withHits`, each hit report farther than the tolerance (the cue's
// tolerance frames over its true frame rate) from every kept beat adds a
// "hit" at its time. Sorted by time; at equal times beats come first.
std::vector<ClickEvent> buildClickEvents(const Cue& cue, const CueReport& report, bool withHits);

// Two bars of count-off before bar 1: every grid beat of bar 1, "down" on
// each count-off bar's first. The beat length is bar 1's first beat on the
// tempo function without holds (0.5 s when bar 1 has a single beat), so a
// fermata on the downbeat does not slow the count.
std::vector<ClickEvent> countOffEvents(const Cue& cue, const CueReport& report);

}  // namespace tf::audio
