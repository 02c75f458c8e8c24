/*
 * Writes cues as project JSON and reads them back, repairing what it can. Writing builds a tree
 * from one helper per structure, puts it in an envelope with the application name and schema, and
 * passes it to dumpJson. Reading checks that envelope first and throws ProjectParseError when it
 * does not fit; below it, unusable values are clamped, defaulted or dropped, and many of these
 * changes are noted in a warnings list handed down through the readers. The readers pass around
 * pointers into the parsed document, so it has to outlive them.
 */
#include "document/project_file.h"
#include "document/load_warnings.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "document/json_text.h"
#include "timing/rounding.h"

namespace tf {

namespace {

// ---------------------------------------------------------------- writing

Json timeSignaturesJson(const std::vector<TimeSignature>& sigs) {
  Json out = Json::array();
  for (const auto& s : sigs) {
    out.push_back(
        Json{{"startBar", s.startBar}, {"numerator", s.numerator}, {"denominator", s.denominator}});
  }
  return out;
}

// Shared by the cue's tempo list and the last synced structure. The synced one passes false for
// withBeat, and readSynced does the same, so a beat is neither written nor read there.
Json tempoEventJson(const TempoEvent& e, bool withBeat) {
  Json out = Json::object();
  out["startBar"] = e.startBar;
  // Beat 1 is left out because readTempoEvent treats a missing beat and a beat of 1 alike: both
  // leave the field unset.
  if (withBeat && e.beat && *e.beat > 1) out["beat"] = *e.beat;
  out["tempo"] = jsonNumber(e.tempo, DEFAULT_TEMPO);
  out["ramp"] = e.ramp;
  // A non-finite bend is left out altogether; jsonNumber would otherwise write its fallback as if
  // it were a real bend.
  if (e.bend && std::isfinite(*e.bend)) out["bend"] = jsonNumber(*e.bend);
  return out;
}

Json timecodeOrNull(const std::optional<Timecode>& tc, RateKey rate) {
  return tc ? Json(formatTC(*tc, rate)) : Json(nullptr);
}

Json hitJson(const HitPoint& h, RateKey rate) {
  Json out = Json::object();
  out["id"] = h.id;
  out["tc"] = formatTC(h.tc, rate);
  out["label"] = h.label;
  out["important"] = h.important;
  out["lock"] = h.lock ? Json{{"bar", h.lock->bar}, {"beat", h.lock->beat}} : Json(nullptr);
  if (h.note && !h.note->empty()) out["note"] = *h.note;
  // The same three lengths that readHits accepts; another value would be ignored on the next load,
  // so it is not written.
  if (h.streamerFeet && *h.streamerFeet >= 3 && *h.streamerFeet <= 5) {
    out["streamerFeet"] = *h.streamerFeet;
  }
  if (h.streamerColor) out["streamerColor"] = std::string(streamerColorText(*h.streamerColor));
  return out;
}

Json syncedJson(const SyncedStructure& s) {
  Json out = Json::object();
  out["timeSignatures"] = timeSignaturesJson(s.timeSignatures);
  Json events = Json::array();
  for (const auto& e : s.tempoEvents) events.push_back(tempoEventJson(e, false));
  out["tempoEvents"] = std::move(events);
  out["beatUnit"] = s.beatUnit;
  if (s.fermataBars) out["fermataBars"] = *s.fermataBars;
  return out;
}

Json cueJson(const Cue& cue) {
  const RateKey rate = cue.rate;
  Json out = Json::object();
  out["name"] = cue.name;
  out["notes"] = cue.notes;
  out["rate"] = std::string(rateKeyText(rate));
  out["startTC"] = formatTC(cue.startTC, rate);
  out["timeSignatures"] = timeSignaturesJson(cue.timeSignatures);
  out["beatUnit"] = cue.beatUnit;
  Json events = Json::array();
  // Events go out in the sorted form that readTempo also produces, whatever order the cue holds
  // them in.
  for (const auto& e : sortedTempoEvents(cue.tempo)) events.push_back(tempoEventJson(e, true));
  out["tempo"] = Json{{"events", std::move(events)}};
  // Finiteness is tested before the clamp because std::max(0.0, NaN) yields 0.0, which would turn
  // a NaN into a zero tolerance instead of the default one.
  out["toleranceFrames"] = std::isfinite(cue.toleranceFrames)
                               ? jsonNumber(std::max(0.0, cue.toleranceFrames))
                               : jsonNumber(DEFAULT_TOLERANCE_FRAMES);
  Json hits = Json::array();
  for (const auto& h : cue.hits) hits.push_back(hitJson(h, rate));
  out["hits"] = std::move(hits);
  out["videoPath"] = cue.videoPath ? Json(*cue.videoPath) : Json(nullptr);
  out["videoStartBar"] = cue.videoStartBar;
  out["videoTC"] = timecodeOrNull(cue.videoTC, rate);
  out["cueNumber"] = cue.cueNumber;
  out["endTC"] = timecodeOrNull(cue.endTC, rate);
  if (cue.clickSwitches && !cue.clickSwitches->empty()) {
    Json switches = Json::array();
    for (const auto& s : *cue.clickSwitches) switches.push_back(Json{{"bar", s.bar}, {"on", s.on}});
    out["clickSwitches"] = std::move(switches);
  }
  out["musicPath"] = cue.musicPath ? Json(*cue.musicPath) : Json(nullptr);
  out["musicStartBar"] = cue.musicStartBar;
  out["musicOffsetSec"] = jsonNumber(cue.musicOffsetSec, 0);
  out["musicLocked"] = cue.musicLocked;
  Json holds = Json::array();
  for (const auto& h : cue.holds) {
    Json hold{{"bar", h.bar}, {"beat", h.beat}, {"seconds", jsonNumber(h.seconds, 0)}};
    // Written for a caesura only. On reading, any other or missing kind leaves the default of Hold
    // in place.
    if (h.kind == HoldKind::Caesura) hold["kind"] = "caesura";
    holds.push_back(std::move(hold));
  }
  out["holds"] = std::move(holds);
  out["lastSynced"] = cue.lastSynced ? syncedJson(*cue.lastSynced) : Json(nullptr);
  return out;
}

Json envelope() {
  Json out = Json::object();
  out["app"] = std::string(PROJECT_APP_NAME);
  out["schema"] = PROJECT_SCHEMA_VERSION;
  return out;
}

// ---------------------------------------------------------------- reading

// Documents are read into a map-based value: member order does not matter
// when reading, and its lookups stay fast on hostile input.
using In = nlohmann::json;

// A member of an object; nothing for any other value (an array reads as an
// object without members).
const In* member(const In* obj, const char* key) {
  // A null object gives a null result, so lookups can be chained without a check at each step. The
  // returned pointer refers into the document and is valid only while that document lives
  // unchanged.
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

// Accepts JSON numbers only: the string "120" gives nothing, and so do true and null. Callers can
// rely on a result being finite.
std::optional<double> number(const In* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

double numberOr(const In* obj, const char* key, double fallback) {
  return number(member(obj, key)).value_or(fallback);
}

const std::string* string(const In* v) {
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::string stringOr(const In* obj, const char* key, std::string_view fallback) {
  const std::string* s = string(member(obj, key));
  // The fallback stands in for a missing or non-string member. A string that is present but empty
  // is kept as it is.
  return s ? *s : std::string(fallback);
}

// Loose reading of a flag. 1, "no", [] and {} count as true; 0, "", null and an absent member
// count as false. musicLocked does not use this and has its own stricter test in readCue.
bool truthy(const In* v) {
  if (!v) return false;
  switch (v->type()) {
    case In::value_t::boolean:
      return v->get<bool>();
    case In::value_t::number_integer:
    case In::value_t::number_unsigned:
    case In::value_t::number_float:
      return v->get<double>() != 0;
    case In::value_t::string:
      return !v->get_ref<const std::string&>().empty();
    case In::value_t::array:
    case In::value_t::object:
      return true;
    default:
      return false;
  }
}

bool isStructured(const In* v) { return v && (v->is_object() || v->is_array()); }

using Warnings = std::vector<std::string>;

std::string jsonForMessage(const In* v);

// A number as the warnings write it.
std::string numberText(double v) { return formatJsonDouble(v); }

// A bar number read from a file: rounded and kept within 1..MAX_BAR, so no
// file can make a grid unbounded. A number outside that range is said.
int readBar(const In* obj, const char* key, Warnings& warnings, std::string_view what) {
  // An absent or non-numeric bar becomes 1 here, which lies in range, so it passes without a
  // warning.
  const double v = numberOr(obj, key, 1);
  // The inner clamp comes first so that a huge number such as 1e300 is cut down before it is
  // rounded to an integer; the outer one then applies the real range.
  const int bar = std::clamp(roundToInt(std::clamp(v, -1e9, 1e9)), 1, MAX_BAR);
  // Tests the number as found, not the rounded bar. So 2.4 becomes bar 2 silently, while -3
  // becomes bar 1 and is reported.
  if (v < 0.5 || v >= MAX_BAR + 0.5) {
    warnings.push_back("changed " + std::string(what) + " " + numberText(v) + " to " +
                       std::to_string(bar) + " (bars run from 1 to " + std::to_string(MAX_BAR) +
                       ")");
  }
  return bar;
}

// A tempo read from a file: a number within PROJECT_MIN_TEMPO..PROJECT_MAX_TEMPO. Anything
// else present is said: a value that is no number reads as DEFAULT_TEMPO, one
// outside the range is clamped to it; none when the value is 0 or below (the
// caller drops that tempo change and says so).
std::optional<double> readTempoValue(const In* entry, const char* key, int bar,
                                     Warnings& warnings) {
  const In* v = member(entry, key);
  // A missing tempo is not worth a warning, but callers must know that it yields the default:
  // readTempo checks for startTempo itself for this reason.
  if (!v) return DEFAULT_TEMPO;
  const auto t = number(v);
  const std::string where = " at bar " + std::to_string(bar);
  if (!t) {
    warnings.push_back("changed unreadable tempo " + jsonForMessage(v) + where + " to " +
                       numberText(DEFAULT_TEMPO));
    return DEFAULT_TEMPO;
  }
  if (!(*t > 0)) {
    warnings.push_back("dropped tempo change" + where + ": tempo " + numberText(*t));
    return std::nullopt;
  }
  const double clamped = std::clamp(*t, PROJECT_MIN_TEMPO, PROJECT_MAX_TEMPO);
  if (clamped != *t) {
    warnings.push_back("changed tempo " + numberText(*t) + where + " to " + numberText(clamped) +
                       " (tempos run from " + numberText(PROJECT_MIN_TEMPO) + " to " +
                       numberText(PROJECT_MAX_TEMPO) + ")");
  }
  return clamped;
}

// How deep a value nests, counted without recursion; stops at `limit`.
int nestingDepth(const In& value, int limit) {
  // Each entry pairs a value with its depth. A plain number has depth 0, [1] has 1 and [[1]] has
  // 2.
  std::vector<std::pair<const In*, int>> stack{{&value, 0}};
  int deepest = 0;
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    // Stopping here spares walking the rest of a large value once the answer is known to reach the
    // limit.
    if (deepest >= limit) return deepest;
    if (v->is_structured()) {
      for (const auto& child : *v) stack.push_back({&child, depth + 1});
    }
  }
  return deepest;
}

// A value written back as JSON for a message; "null" when absent.
std::string jsonForMessage(const In* v) {
  if (!v) return "null";
  if (v->is_number_float()) return formatJsonDouble(v->get<double>());
  // Has to come before dump, which recurses into nested values. Anything eight levels deep or more
  // is shown as a short mark instead, so the recursion stays shallow.
  if (v->is_structured() && nestingDepth(*v, 8) >= 8) return v->is_array() ? "[…]" : "{…}";
  std::string text = v->dump(-1, ' ', false, In::error_handler_t::replace);
  if (text.size() > 200) text = text.substr(0, 200) + "…";
  return text;
}

// The value as found, written as text ("undefined" when absent).
std::string valueAsText(const In* v) {
  if (!v) return "undefined";
  // A string is returned bare, without the quotes that jsonForMessage would put round it.
  if (const std::string* s = string(v)) return *s;
  return jsonForMessage(v);
}

std::vector<TimeSignature> readTimeSignatures(const In* list, Warnings& warnings) {
  // A missing list still gives one signature, and readCue depends on having a first one when it
  // takes the default beat unit from its denominator.
  if (!list || !list->is_array()) return {DEFAULT_TIME_SIGNATURE};
  std::vector<TimeSignature> sigs;
  for (const auto& entry : *list) {
    const double bar = numberOr(&entry, "startBar", 1);
    const double num = numberOr(&entry, "numerator", 4), den = numberOr(&entry, "denominator", 4);
    // Built from the raw numbers before cleaning, so that both warnings below quote what the file
    // said and not the repaired meter.
    const std::string given =
        numberText(num) + "/" + numberText(den) + " at bar " + numberText(bar);
    // Only the upper end of the bar is capped here. The last part of the test below looks at the
    // uncapped bar again, so that the cap is reported.
    const auto sig = cleanTimeSignature(std::min(bar, double(MAX_BAR)), num, den);
    if (!sig) {
      warnings.push_back("dropped meter " + given);
      continue;
    }
    // Compares the cleaned meter with the rounded input, so a fraction that was merely rounded
    // raises no warning. The clamps keep very large numbers within what an integer can hold.
    if (sig->numerator != roundToInt(std::clamp(num, -1e9, 1e9)) ||
        sig->denominator != roundToInt(std::clamp(den, -1e9, 1e9)) || bar >= MAX_BAR + 0.5) {
      warnings.push_back("changed meter " + given + " to " + std::to_string(sig->numerator) + "/" +
                         std::to_string(sig->denominator) + " at bar " +
                         std::to_string(sig->startBar));
    }
    sigs.push_back(*sig);
  }
  return normalizeTimeSignatures(sigs);
}

// A beat unit is taken only as a whole number from 1 to 64.
std::optional<int> readBeatUnit(const In* v) {
  auto d = number(v);
  // 4 and 4.0 both pass, 4.5 does not. Nothing is reported here; the caller picks the substitute,
  // which is the first meter's denominator in readCue and 4 in readSynced.
  if (!d || *d != std::trunc(*d) || *d < MIN_BEAT_UNIT || *d > MAX_BEAT_UNIT) return std::nullopt;
  return static_cast<int>(*d);
}

// An event with no tempo (0 or below) when it is to be dropped.
TempoEvent readTempoEvent(const In& entry, bool withBeat, Warnings& warnings) {
  TempoEvent e;
  e.startBar = readBar(&entry, "startBar", warnings, "tempo change bar");
  if (withBeat) {
    if (auto beat = number(member(&entry, "beat")); beat && *beat > 1) {
      e.beat = std::clamp(roundToInt(*beat), 2, MAX_BAR);
    }
  }
  // Zero marks an event whose tempo was refused. readTempoValue has already written the warning,
  // so callers only need to skip events whose tempo is not above 0.
  e.tempo = readTempoValue(&entry, "tempo", e.startBar, warnings).value_or(0);
  e.ramp = truthy(member(&entry, "ramp"));
  e.bend = number(member(&entry, "bend"));
  return e;
}

TempoMap readTempo(const In* tempo, const std::vector<TimeSignature>& sigs, int beatUnit,
                   Warnings& warnings) {
  TempoMap map;
  const In* events = member(tempo, "events");
  if (events && events->is_array()) {
    for (const auto& entry : *events) {
      TempoEvent e = readTempoEvent(entry, true, warnings);
      if (e.tempo > 0) map.events.push_back(e);
    }
  } else {
    // Schema 1: a base tempo, optionally reached by a ramp from bar 1.
    const double base = readTempoValue(tempo, "baseTempo", 1, warnings).value_or(0);
    const In* ramp = member(tempo, "ramp");
    double beats = 0, start = base;
    if (ramp && ramp->is_object()) {
      beats = numberOr(ramp, "beats", 0);
      // The check is needed because readTempoValue answers DEFAULT_TEMPO for a missing member.
      // Without it, a ramp lacking startTempo would start from that default instead of from the
      // base tempo.
      if (member(ramp, "startTempo"))
        start = readTempoValue(ramp, "startTempo", 1, warnings).value_or(0);
    }
    // A ramp needs a length and two different tempos. When start and base are equal within 1e-12,
    // a single event at bar 1 says the same.
    if (beats > 0 && std::fabs(start - base) > 1e-12) {
      int endBar = MAX_BAR;
      // The length in beats is turned into a bar only when it falls before the downbeat of
      // MAX_BAR; a longer ramp simply ends at MAX_BAR, so the conversion is not asked for a bar
      // beyond the limit.
      if (beats < downbeatBeatIndex(MAX_BAR, sigs, beatUnit)) {
        endBar = beatIndexToBarBeat(beats, sigs, beatUnit).bar;
      }
      map.events.push_back({1, start, true, std::nullopt, std::nullopt});
      // The second event ends the ramp at the base tempo. A ramp shorter than one bar would put it
      // on bar 1 beside the first event, so it is moved to bar 2 at the earliest.
      map.events.push_back({std::max(2, endBar), base, false, std::nullopt, std::nullopt});
    } else {
      map.events.push_back({1, base, false, std::nullopt, std::nullopt});
    }
    // Refused tempos arrive here as 0. Removing them matches what the loop above does for a list
    // of events, so neither form lets a zero tempo into the map.
    std::erase_if(map.events, [](const TempoEvent& e) { return !(e.tempo > 0); });
  }
  // The map is kept in the clean, sorted form it is written in, so a project
  // reads the same before and after a save.
  map.events = sortedTempoEvents(map);
  return map;
}

std::optional<SyncedStructure> readSynced(const In* v, Warnings& warnings) {
  const In* sigs = member(v, "timeSignatures");
  const In* events = member(v, "tempoEvents");
  // Both lists must be arrays, or the whole structure counts as absent; half of one is not kept.
  // The lookups above may run before v is checked because member accepts null.
  if (!v || !v->is_object() || !sigs || !sigs->is_array() || !events || !events->is_array()) {
    return std::nullopt;
  }
  SyncedStructure s;
  s.timeSignatures = readTimeSignatures(sigs, warnings);
  for (const auto& entry : *events) {
    TempoEvent e = readTempoEvent(entry, false, warnings);
    if (e.tempo > 0) s.tempoEvents.push_back(e);
  }
  s.beatUnit = readBeatUnit(member(v, "beatUnit")).value_or(4);
  if (const In* bars = member(v, "fermataBars"); bars && bars->is_array()) {
    // Set before the loop, so a list that is present but empty stays distinct from a missing one,
    // and syncedJson writes it back as an empty list.
    s.fermataBars.emplace();
    for (const auto& entry : *bars) {
      // An entry that is no number becomes 0 and then fails the range test, so it is left out, as
      // is a bar outside the range. Neither case is reported.
      const int bar = roundToInt(number(&entry).value_or(0));
      if (bar >= 1 && bar <= MAX_BAR) s.fermataBars->push_back(bar);
    }
  }
  return s;
}

std::string curlyQuoted(std::string_view label) { return "“" + std::string(label) + "”"; }

// Names a sync point in a warning: by its label, else by its position.
std::string hitName(const In& entry, size_t i) {
  const std::string* label = string(member(&entry, "label"));
  if (label && !label->empty()) return curlyQuoted(*label);
  // Counts from 1 in file order, including entries that were dropped: index 0 is shown as #1.
  return "#" + std::to_string(i + 1);
}

std::vector<HitPoint> readHits(const In* list, RateKey rate, std::vector<std::string>& warnings) {
  std::vector<HitPoint> hits;
  if (!list || !list->is_array()) return hits;
  std::set<std::string> usedIds;
  for (const auto& entry : *list) {
    // Gathers the identifiers of the whole list before any entry is built, so that a fresh one
    // given to an early sync point cannot collide with one that a later entry brings along.
    if (auto* s = string(member(&entry, "id")); s && !s->empty()) usedIds.insert(*s);
  }
  // Identifiers already given to kept sync points. A dropped entry does not reach this set, so a
  // later entry with the same identifier may still keep it.
  std::set<std::string> taken;
  size_t i = 0;
  for (const auto& entry : *list) {
    const size_t index = i++;
    const In* tcMember = member(&entry, "tc");
    std::optional<Timecode> tc;
    if (const std::string* text = string(tcMember)) tc = parseAndValidateTC(*text, rate).tc;
    // Without a timecode a sync point has no place in the cue, so the entry is dropped whole.
    if (!tc) {
      warnings.push_back("dropped sync point " + hitName(entry, index) + ": unreadable timecode " +
                         jsonForMessage(tcMember));
      continue;
    }
    HitPoint h;
    h.tc = *tc;
    const std::string* id = string(member(&entry, "id"));
    // The first entry with an identifier keeps it; later ones with the same identifier get a new
    // one.
    if (id && !id->empty() && !taken.count(*id)) {
      h.id = *id;
    } else {
      // A missing or repeated identifier would make one edit touch two
      // sync points: give this one a fresh identifier.
      std::string fresh = "hit-" + std::to_string(index);
      // Tries suffixes until one is free. For the entry at index 2 with no identifier, in a file
      // that already uses hit-2, the first try fails and hit-2-2 is taken unless that is used as
      // well.
      for (int n = 2; usedIds.count(fresh) || taken.count(fresh); ++n) {
        fresh = "hit-" + std::to_string(index) + "-" + std::to_string(n);
      }
      warnings.push_back("sync point " + hitName(entry, index) +
                         (id && !id->empty() ? " repeated the identifier " + curlyQuoted(*id)
                                             : " had no identifier") +
                         ": gave it the identifier " + curlyQuoted(fresh));
      h.id = fresh;
    }
    taken.insert(h.id);
    h.label = stringOr(&entry, "label", "");
    h.important = truthy(member(&entry, "important"));
    // An array also passes as a lock. It has no members, so both parts then come out as 1.
    if (isStructured(member(&entry, "lock"))) {
      const In* lock = member(&entry, "lock");
      const auto part = [&](const char* key) {
        // Unlike the bars read by readBar, these may be zero or negative, down to -MAX_BAR, and
        // clamping them raises no warning.
        return std::clamp(roundToInt(numberOr(lock, key, 1)), -MAX_BAR, MAX_BAR);
      };
      h.lock = HitLock{part("bar"), part("beat")};
    }
    if (const std::string* note = string(member(&entry, "note")); note && !note->empty()) {
      h.note = *note;
    }
    if (auto feet = number(member(&entry, "streamerFeet"));
        feet && (*feet == 3 || *feet == 4 || *feet == 5)) {
      h.streamerFeet = static_cast<int>(*feet);
    }
    if (const std::string* color = string(member(&entry, "streamerColor"))) {
      h.streamerColor = parseStreamerColor(*color);
    }
    hits.push_back(std::move(h));
  }
  return hits;
}

// Takes no frame rate and reports nothing: text that does not parse simply reads as absent. The
// start and the sync points use parseAndValidateTC with the cue's rate instead.
std::optional<Timecode> readLooseTimecode(const In* v) {
  const std::string* text = string(v);
  return text ? parseTC(*text) : std::nullopt;
}

// The order of the steps matters. The rate comes first because the start and the sync points are
// parsed against it, and the meters and beat unit come before the tempo, since an old-style ramp
// needs them to find its last bar.
Cue readCue(const In* v, std::vector<std::string>& warnings) {
  if (!isStructured(v)) throw ProjectParseError("Project has no cue");
  Cue cue = defaultCue();
  const std::string* rateText = string(member(v, "rate"));
  cue.rate = rateText ? parseRateKey(*rateText).value_or(RateKey::Fps24) : RateKey::Fps24;
  // Only a rate that is present but unknown is reported. A missing one takes 24 silently.
  if (const In* rate = member(v, "rate"); rate && !(rateText && parseRateKey(*rateText))) {
    warnings.push_back("changed unknown frame rate " + jsonForMessage(rate) + " to " +
                       std::string(rateKeyText(cue.rate)) + " fps");
  }

  const In* startMember = member(v, "startTC");
  std::optional<Timecode> start;
  if (const std::string* text = string(startMember)) start = parseAndValidateTC(*text, cue.rate).tc;
  cue.startTC = start.value_or(Timecode{1, 0, 0, 0});
  // A missing start is reported as well, shown as null. Sync points hold their own timecodes, so a
  // changed start shifts them all in relation to the bars.
  if (!start) {
    warnings.push_back("unreadable start timecode " + jsonForMessage(startMember) + ": reset to " +
                       formatTC(cue.startTC, cue.rate) +
                       ", so every sync point moved against bar 1");
  }

  cue.timeSignatures = readTimeSignatures(member(v, "timeSignatures"), warnings);
  cue.beatUnit =
      readBeatUnit(member(v, "beatUnit")).value_or(cue.timeSignatures.front().denominator);
  cue.tempo = readTempo(member(v, "tempo"), cue.timeSignatures, cue.beatUnit, warnings);
  cue.hits = readHits(member(v, "hits"), cue.rate, warnings);
  cue.name = stringOr(v, "name", "Untitled cue");
  cue.notes = stringOr(v, "notes", "");
  cue.cueNumber = stringOr(v, "cueNumber", "");
  // A negative tolerance becomes 0, and a missing or non-numeric one becomes the default; neither
  // is reported.
  cue.toleranceFrames = std::max(0.0, numberOr(v, "toleranceFrames", DEFAULT_TOLERANCE_FRAMES));
  if (const std::string* p = string(member(v, "videoPath"))) cue.videoPath = *p;
  if (const std::string* p = string(member(v, "musicPath"))) cue.musicPath = *p;
  cue.videoStartBar = readBar(v, "videoStartBar", warnings, "picture start bar");
  cue.musicStartBar = readBar(v, "musicStartBar", warnings, "music start bar");
  cue.videoTC = readLooseTimecode(member(v, "videoTC"));
  cue.endTC = readLooseTimecode(member(v, "endTC"));
  // An empty list is not written, so it reads as absent.
  if (const In* list = member(v, "clickSwitches"); list && list->is_array() && !list->empty()) {
    cue.clickSwitches.emplace();
    for (const auto& entry : *list) {
      cue.clickSwitches->push_back(
          {readBar(&entry, "bar", warnings, "click switch bar"), truthy(member(&entry, "on"))});
    }
    // Stable, so two switches on the same bar keep the order they had in the file.
    std::stable_sort(cue.clickSwitches->begin(), cue.clickSwitches->end(),
                     [](const ClickSwitch& a, const ClickSwitch& b) { return a.bar < b.bar; });
  }
  cue.musicOffsetSec = numberOr(v, "musicOffsetSec", 0);
  const In* locked = member(v, "musicLocked");
  // Only an explicit false unlocks the music. A missing member, null or 0 leaves it locked,
  // whereas truthy would have read these as false.
  cue.musicLocked = !(locked && locked->is_boolean() && !locked->get<bool>());
  cue.lastSynced = readSynced(member(v, "lastSynced"), warnings);
  if (const In* list = member(v, "holds"); list && list->is_array()) {
    for (const auto& entry : *list) {
      Hold h;
      h.bar = readBar(&entry, "bar", warnings, "hold bar");
      // The beat passes through the same reader as the bar, so it too is rounded, kept within
      // 1..MAX_BAR and set to 1 when missing.
      h.beat = readBar(&entry, "beat", warnings, "hold beat");
      h.seconds = numberOr(&entry, "seconds", 0);
      if (h.seconds > MAX_HOLD_SECONDS) {
        warnings.push_back("changed hold of " + numberText(h.seconds) + " s at bar " +
                           std::to_string(h.bar) + " to " + numberText(MAX_HOLD_SECONDS) + " s");
        h.seconds = MAX_HOLD_SECONDS;
      }
      const std::string* kind = string(member(&entry, "kind"));
      if (kind && *kind == "caesura") h.kind = HoldKind::Caesura;
      // A hold without a positive length is left out with no warning. That includes one whose
      // seconds are missing, as they read as 0.
      if (h.seconds > 0) cue.holds.push_back(h);
    }
  }
  return cue;
}

// Parses the text and checks the envelope; answers the document.
In readEnvelope(std::string_view text) {
  In doc;
  try {
    doc = In::parse(text.begin(), text.end());
  } catch (const In::exception&) {
    // Turns the library's exception into the error type used for the other envelope failures, so
    // callers have one type to handle.
    throw ProjectParseError("File is not valid JSON");
  }
  // An array gets past this test but is refused just below, because member finds no app in it.
  if (!doc.is_structured()) throw ProjectParseError("File is not a Tallyframe project");
  const std::string* app = string(member(&doc, "app"));
  if (!app || *app != PROJECT_APP_NAME) throw ProjectParseError("Not a Tallyframe project file");
  const In* schema = member(&doc, "schema");
  const auto version = number(schema);
  // Any number up to the current schema is accepted, which is why readTempo still handles the
  // older tempo form. A missing or non-numeric schema is refused here too, and a missing one
  // appears as undefined in the message.
  if (!version || *version > PROJECT_SCHEMA_VERSION) {
    throw ProjectParseError("Project was made with a newer version (schema " + valueAsText(schema) +
                            ")");
  }
  return doc;
}

}  // namespace

ProjectMeta emptyProjectMeta() { return {}; }

std::string serializeProjectFile(const std::vector<Cue>& cues, int activeCue,
                                 const std::optional<ProjectMeta>& meta,
                                 const std::vector<ProjectVersion>& versions) {
  Json project = Json::object();
  project["activeCue"] = activeCue;
  Json list = Json::array();
  for (const auto& cue : cues) list.push_back(cueJson(cue));
  project["cues"] = std::move(list);
  // The block is left out when it holds nothing but defaults. Reading fills in empty strings and
  // whole tempos for a missing block, so nothing is lost.
  if (meta && (!meta->title.empty() || !meta->composer.empty() || meta->printTempoTenths)) {
    project["meta"] = Json{{"title", meta->title}, {"composer", meta->composer}};
    if (meta->printTempoTenths) project["meta"]["printedTempo"] = "tenths";
  }
  if (!versions.empty()) {
    Json out = Json::array();
    // The saved state of a version is stored as a string, not as nested JSON. Reading copies it
    // back without parsing it, so a damaged version does not stop the project from loading.
    for (const auto& v : versions) out.push_back(Json{{"name", v.name}, {"json", v.json}});
    project["versions"] = std::move(out);
  }
  Json doc = envelope();
  doc["project"] = std::move(project);
  return dumpJson(doc);
}

// Puts a single cue directly under "cue", with no project block. deserializeProjectFile falls back
// to this form when it finds no list of cues.
std::string serializeProject(const Cue& cue) {
  Json doc = envelope();
  doc["cue"] = cueJson(cue);
  return dumpJson(doc);
}

ProjectFile deserializeProjectFile(std::string_view text) {
  ProjectFile file;
  const In doc = readEnvelope(text);
  const In* project = member(&doc, "project");
  const In* meta = member(project, "meta");
  file.meta.title = stringOr(meta, "title", "");
  file.meta.composer = stringOr(meta, "composer", "");
  file.meta.printTempoTenths = stringOr(meta, "printedTempo", "whole") == "tenths";
  if (const In* versions = member(project, "versions"); versions && versions->is_array()) {
    for (const auto& entry : *versions) {
      const std::string* name = string(member(&entry, "name"));
      const std::string* json = string(member(&entry, "json"));
      // An entry needs both parts as strings; otherwise it is skipped without a warning.
      if (name && json) file.versions.push_back({*name, *json});
    }
  }
  const In* cues = member(project, "cues");
  if (cues && cues->is_array() && !cues->empty()) {
    // All cues add to one shared list of warnings, in file order.
    for (const auto& entry : *cues) file.cues.push_back(readCue(&entry, file.loadWarnings));
    const int last = static_cast<int>(file.cues.size()) - 1;
    // The branch guarantees at least one cue, so the upper bound is never below 0. With three
    // cues, a stored 7 selects index 2 and a missing value selects index 0.
    file.activeCue = std::clamp(roundToInt(numberOr(project, "activeCue", 0)), 0, last);
  } else {
    // Also reached when the list is empty. If there is no single cue either, readCue throws.
    file.cues.push_back(readCue(member(&doc, "cue"), file.loadWarnings));
    file.activeCue = 0;
  }
  return file;
}

Cue deserializeProject(std::string_view text, std::vector<std::string>* loadWarnings) {
  std::vector<std::string> warnings;
  // Cleared before parsing and filled only at the end, so after an exception the caller finds an
  // empty list, not warnings from an earlier load.
  if (loadWarnings) loadWarnings->clear();
  const In doc = readEnvelope(text);
  Cue cue = readCue(member(&doc, "cue"), warnings);
  if (loadWarnings) *loadWarnings = std::move(warnings);
  return cue;
}

ProjectReadResult tryDeserializeProjectFile(std::string_view text) {
  ProjectReadResult result;
  try {
    result.file = deserializeProjectFile(text);
  } catch (const std::exception& e) {
    // An exception with empty text gets a general message, since an empty error would leave the
    // user without a reason.
    result.error = *e.what() ? e.what() : "Could not read project";
  } catch (...) {
    result.error = "Could not read project";
  }
  if (!result.ok() && result.error.empty()) result.error = "Could not read project";
  return result;
}

std::string loadWarningSummary(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return {};
  if (warnings.size() == 1) return warnings.front();
  // Goes by the opening words of each message, so rewording a warning can change this summary. Two
  // dropped entries give the first text; one dropped and one changed give the second.
  const bool allDropped = std::all_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w.starts_with("dropped ");
  });
  return std::to_string(warnings.size()) +
         (allDropped ? " items dropped (unreadable), check your sync points"
                     : " items dropped or changed (unreadable or out of range), check your cues");
}

}  // namespace tf
