/*
 * Writes a cue as MusicXML text: one part of full-bar rests carrying the cue's meters, tempi,
 * holds and labelled targets. The meters and tempo events are put in order first, the labels are
 * grouped by bar, and then one loop over the bars appends each measure to a single string. Within
 * a measure the order is attributes, tempo directions, rehearsal marks, then the rest. Since the
 * directions stand before the rest, their offsets count from the start of the bar.
 */
#include "files/musicxml_export.h"

#include <algorithm>
#include <map>

#include "files/file_names.h"
#include "text_util.h"
#include "timing/rounding.h"

namespace tf::files {

namespace {

// The text is kept as plain characters and escaped when it is written; the offset is in divisions
// from the start of the bar.
struct Mark {
  std::string text;
  int offset;
};

// A tempo counted in 1/unit notes becomes quarters per minute, rounded to two decimals: 100 with
// unit 8 is 100 * 4 / 8 = 50.
std::string quarterTempo(double tempo, int unit) {
  return trimmedDecimal(roundHalfUp(tempo * 4 / unit * 100) / 100, 2);
}

// An offset of zero or less gives an empty string, which the caller also tests to leave out the
// whole line.
std::string offsetElement(int offset) {
  return offset > 0 ? "<offset>" + std::to_string(offset) + "</offset>" : "";
}

// Divisions from a bar's start to beat `beat` (1-based, in beat units).
int beatOffset(double beat, int unit) {
  // Beat 3 with unit 8 lies (3 - 1) * 4/8 = 1 quarter into the bar, so it gives one quarter's
  // worth of divisions.
  return roundToInt((beat - 1) * (4.0 / unit) * MUSICXML_DIVISIONS);
}

}  // namespace

// A given report must belong to this same cue, as its bars are mixed with the cue's own meters and
// tempi. Without one the report is computed here.
std::string exportMusicXml(const Cue& cue, const std::optional<CueReport>& given) {
  const CueReport report = given ? *given : reportCue(cue);
  const auto sigs = normalizeTimeSignatures(cue.timeSignatures);
  const int unit = effectiveBeatUnit(cue.beatUnit, sigs);
  const auto events = sortedTempoEvents(cue.tempo);

  int maxBar = report.grid.maxBar;
  for (const auto& r : report.reports) maxBar = std::max(maxBar, r.nearestDownbeat.bar);
  // Two bars follow the last thing of interest, and a short cue still gets 8 + 2 = 10 bars. The
  // back() calls need both lists to be non-empty.
  const int bars =
      std::min(MAX_BAR, std::max({maxBar, events.back().startBar, sigs.back().startBar, 8}) + 2);

  std::map<int, std::vector<Mark>> marks;
  for (const auto& r : report.reports) {
    // Marks sit on whole beats, never before beat 1: a target at beat 2.4 is written at beat 2.
    const int beat = std::max(1, roundToInt(r.target.beat));
    std::string text(trimSpace(r.label.empty() ? "sync point" : r.label));
    marks[r.target.bar].push_back({std::move(text), beatOffset(beat, unit)});
  }

  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
       "\"http://www.musicxml.org/dtds/partwise.dtd\">\n";
  x += "<score-partwise version=\"4.0\">\n";
  x += "  <work>\n    <work-title>" + escapeXml(cue.name) + "</work-title>\n  </work>\n";
  x += "  <identification>\n    <encoding>\n      <software>Tallyframe</software>\n"
       "    </encoding>\n  </identification>\n";
  x += "  <part-list>\n    <score-part id=\"P1\">\n      <part-name>Timing</part-name>\n"
       "    </score-part>\n  </part-list>\n";
  x += "  <part id=\"P1\">\n";
  for (int bar = 1; bar <= bars; ++bar) {
    x += "    <measure number=\"" + std::to_string(bar) + "\">\n";
    const TimeSignature sig = timeSignatureAtBar(sigs, bar);
    const bool meterStarts =
        std::any_of(sigs.begin(), sigs.end(), [&](const auto& s) { return s.startBar == bar; });
    if (bar == 1 || meterStarts) {
      x += "      <attributes>\n";
      if (bar == 1) {
        // This literal has to equal MUSICXML_DIVISIONS, because the offsets and durations below
        // are computed with that constant.
        x += "        <divisions>480</divisions>\n";
        x += "        <key><fifths>0</fifths></key>\n";
      }
      x += "        <time><beats>" + std::to_string(sig.numerator) + "</beats><beat-type>" +
           std::to_string(sig.denominator) + "</beat-type></time>\n";
      if (bar == 1) x += "        <clef><sign>G</sign><line>2</line></clef>\n";
      x += "      </attributes>\n";
    }
    // Every tempo change of the bar, each at its own beat.
    for (size_t i = 0; i < events.size(); ++i) {
      const TempoEvent& e = events[i];
      if (e.startBar != bar) continue;
      const std::string offset = offsetElement(beatOffset(e.beat.value_or(1), unit));
      // The last event has no later tempo to move towards, so its ramp gets no word.
      if (e.ramp && i + 1 < events.size()) {
        const char* word = events[i + 1].tempo > e.tempo ? "accel." : "rit.";
        x += "      <direction placement=\"above\"><direction-type><words>" + std::string(word) +
             "</words></direction-type>" + offset + "</direction>\n";
      }
      const std::string q = quarterTempo(e.tempo, unit);
      x += "      <direction placement=\"above\">\n";
      x += "        <direction-type>\n";
      x += "          <metronome><beat-unit>quarter</beat-unit><per-minute>" + q +
           "</per-minute></metronome>\n";
      x += "        </direction-type>\n";
      // MusicXML fixes the order of a direction's children: the offset comes after the direction
      // type and before the sound.
      if (!offset.empty()) x += "        " + offset + "\n";
      x += "        <sound tempo=\"" + q + "\"/>\n";
      x += "      </direction>\n";
    }
    if (auto it = marks.find(bar); it != marks.end()) {
      for (const Mark& m : it->second) {
        x += "      <direction placement=\"above\"><direction-type><rehearsal>" +
             escapeXml(m.text) + "</rehearsal></direction-type>" + offsetElement(m.offset) +
             "</direction>\n";
      }
    }
    // The length in quarters follows from the meter: 6/8 is 6 * 4 / 8 = 3 quarters, times the
    // divisions.
    const int length = roundToInt(sig.numerator * 4.0 / sig.denominator * MUSICXML_DIVISIONS);
    std::string notations;
    // When several holds name the same bar, the first in the list decides the sign.
    const auto hold = std::find_if(cue.holds.begin(), cue.holds.end(),
                                   [&](const Hold& h) { return h.bar == bar; });
    if (hold != cue.holds.end()) {
      // A fermata is a notation of its own; a caesura is an articulation.
      notations = hold->kind == HoldKind::Caesura
                      ? "<notations><articulations><caesura/></articulations></notations>"
                      : "<notations><fermata type=\"upright\"/></notations>";
    }
    x += "      <note><rest measure=\"yes\"/><duration>" + std::to_string(length) +
         "</duration><voice>1</voice>" + notations + "</note>\n";
    x += "    </measure>\n";
  }
  x += "  </part>\n</score-partwise>\n";
  return x;
}

std::string musicXmlFileName(const Cue& cue) { return cueBaseName(cue) + "-skeleton.musicxml"; }

}  // namespace tf::files
