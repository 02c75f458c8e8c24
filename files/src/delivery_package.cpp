/*
 * Writes a set of cues to a folder through the given writer: four files for each cue, then one
 * master cue list for them all. Each cue's report is computed once and shared by its timing sheet
 * and click track, so both rest on the same figures. The counts kept along the way end up in the
 * closing message.
 */
#include "files/delivery_package.h"

#include "files/click_track.h"
#include "files/file_names.h"
#include "files/midi_export.h"
#include "files/musicxml_export.h"
#include "files/sheets.h"

namespace tf::files {

static std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

PackageResult writeDeliveryPackage(const std::string& folder, const std::vector<Cue>& cues,
                                   const ProjectMeta& meta, int sampleRate, FileWriter& writer,
                                   std::optional<uint64_t> noiseSeed) {
  PackageResult result;
  // Every file goes through this lambda, which keeps result.files in step with the writes. Two
  // cues give 2 * 4 + 1 = 9 files.
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    writer.writeFileBytes(folder + "/" + name, bytes);
    ++result.files;
  };
  for (const Cue& original : cues) {
    const Cue cue = original;
    const CueReport report = reportCue(cue);
    const std::string base = cueBaseName(cue);
    // Landings as printed follow the project's precision for tempo marks.
    write(base + "-timing.html",
          bytesOf(exportTimingSheetHtml(
              cue, report,
              meta.printTempoTenths ? PrintedPrecision::Tenths : PrintedPrecision::Whole)));
    write(base + "-tempo.mid", exportMidiTempo(cue));
    write(musicXmlFileName(cue), bytesOf(exportMusicXml(cue)));
    write(base + "-click.wav", cueClickTrack(cue, report, sampleRate, noiseSeed));
    ++result.cues;
  }
  write(masterCueListFileName(meta, false),
        bytesOf(exportMasterCueListHtml(masterCueRows(cues), meta)));
  result.message = "Exported " + std::to_string(result.files) + " files for " +
                   std::to_string(result.cues) + " cue" + (result.cues == 1 ? "" : "s");
  return result;
}

}  // namespace tf::files
