// tallyframe-cli spot FILE [--rate RATE] [--json]: the timecoded marks that a
// spotting list, marker export, EDL or Pro Tools session text holds, as the
// hit list would add them. Notes on what was skipped go to standard error.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "cli_common.h"
#include "document/json_text.h"
#include "files/spotting.h"
#include "files/text_decode.h"
#include "timing/timecode.h"

namespace {

// Reads a text of timecoded marks at a settled frame rate and prints each mark as a timecode with
// its label, or all of them as a JSON array. runSpot takes the rate from --rate, or else makes a
// first pass over the text to find the rate it states, and reads the marks only once the rate is
// known. Marks go to standard output and notes to standard error, so a redirected result holds no
// notes.
struct SpotOptions {
  std::string file;
  std::string rate;
  bool json = false;
};

std::string readWholeFile(const std::string& path) {
  std::error_code ec;
  // On some platforms a directory opens as a stream without an error, so it is ruled out first.
  // With the error code a missing path gives false instead of throwing, and the open test below
  // reports it.
  if (std::filesystem::is_directory(path, ec)) throw tf::cli::Failure("Could not read " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw tf::cli::Failure("Could not read " + path);
  std::ostringstream bytes;
  // An empty file puts no characters in, which sets failbit on bytes and not on in, and the
  // function returns an empty string.
  bytes << in.rdbuf();
  if (in.bad()) throw tf::cli::Failure("Could not read " + path);
  return bytes.str();
}

// "24, 23.976, …, 59.94df or 60": every rate a cue can take.
std::string rateChoices() {
  std::string out;
  for (std::size_t i = 0; i < tf::RATE_KEYS.size(); ++i) {
    // The last separator is " or ", the earlier ones commas: three rates A, B and C give "A, B or
    // C".
    if (i) out += i + 1 == tf::RATE_KEYS.size() ? " or " : ", ";
    out += tf::rateKeyText(tf::RATE_KEYS[i]);
  }
  return out;
}

void runSpot(const SpotOptions& opts) {
  const std::string text = tf::files::decodeTextBytes(readWholeFile(opts.file));
  std::optional<tf::RateKey> rate;
  // An empty --rate value counts as not given.
  if (!opts.rate.empty()) {
    rate = tf::parseRateKey(opts.rate);
    if (!rate) {
      throw tf::cli::Failure("Unknown frame rate " + opts.rate + " (use " + rateChoices() + ")");
    }
  } else {
    // Without --rate, the rate the list states of itself.
    const auto stated = tf::files::readSpottingText(text, tf::RateKey::Fps24).statedRate;
    // The pass at 24 serves only to obtain the stated rate, and its hits are dropped. Two cases
    // fail here: no rate stated, and a rate that has a name but no key a cue could use.
    if (!stated || !stated->key) {
      throw tf::cli::Failure(opts.file +
                             (stated ? " is " + stated->name + ", which no cue can take"
                                     : " does not state its frame rate") +
                             ": give --rate (" + rateChoices() + ")");
    }
    rate = stated->key;
    std::cerr << "Read at " << tf::files::rateName(*rate) << ", the rate " << opts.file
              << " states\n";
  }

  const tf::files::SpottingRead read = tf::files::readSpottingText(text, *rate);
  // A rate given with --rate wins over the one the list states; the difference is noted and the
  // marks are still printed.
  if (tf::files::statedRateDiffers(read, *rate)) {
    const size_t n = read.hits.size();
    std::cerr << "This list is " << read.statedRate->name << ": " << n
              << (n == 1 ? " mark" : " marks") << " read at " << tf::files::rateName(*rate)
              << " as asked\n";
  }
  if (const auto beyond = tf::files::framesBeyondRate(read, *rate); beyond) {
    std::cerr << "This list counts frames up to " << *beyond
              << ": it was made at a higher rate than " << tf::files::rateName(*rate) << "\n";
  }
  if (const std::string skipped = tf::files::skippedLinesNote(read, *rate); !skipped.empty())
    std::cerr << skipped << "\n";

  if (opts.json) {
    tf::Json list = tf::Json::array();
    for (const auto& h : read.hits)
      list.push_back({{"tc", tf::formatTC(h.tc, *rate)}, {"label", h.label}});
    std::cout << tf::dumpJson(list) << "\n";
  } else {
    for (const auto& h : read.hits) {
      std::cout << tf::formatTC(h.tc, *rate);
      if (!h.label.empty()) std::cout << "  " << h.label;
      std::cout << "\n";
    }
  }
  // An empty result still ends as a failure, after the JSON form has written its empty array. The
  // flush puts that output ahead of the message main writes to standard error.
  if (read.hits.empty()) {
    std::cout.flush();
    throw tf::cli::Failure("No timecodes found in " + opts.file + " at " +
                           tf::files::rateName(*rate));
  }
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto opts = std::make_shared<SpotOptions>();
  auto* sub =
      app.add_subcommand("spot", "The timecoded marks of a spotting list, marker export or EDL");
  sub->add_option("FILE", opts->file, "Spotting list, CSV/TSV marker export or CMX3600 EDL")
      ->required();
  // The help text and the unknown-rate message both build their list with rateChoices, so they
  // follow RATE_KEYS together.
  sub->add_option("--rate", opts->rate,
                  "Frame rate: " + rateChoices() + " (default: the rate the list states)");
  sub->add_flag("--json", opts->json, "Print a JSON array of {tc, label}");
  sub->callback([opts] { runSpot(*opts); });
});

}  // namespace
