// tallyframe-cli spot FILE --rate RATE [--json]: the timecoded marks that a
// spotting list, marker export or EDL holds, as the hit list would add them.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "cli_common.h"
#include "document/json_text.h"
#include "files/spotting.h"
#include "files/text_decode.h"
#include "timing/timecode.h"

namespace {

struct SpotOptions {
  std::string file;
  std::string rate;
  bool json = false;
};

std::string readWholeFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw tf::cli::Failure("Could not read " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw tf::cli::Failure("Could not read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw tf::cli::Failure("Could not read " + path);
  return bytes.str();
}

void runSpot(const SpotOptions& opts) {
  const auto rate = tf::parseRateKey(opts.rate);
  if (!rate) {
    throw tf::cli::Failure("Unknown frame rate " + opts.rate +
                           " (use 24, 23.976, 25, 29.97nd, 29.97df or 30)");
  }
  const auto hits = tf::parseSpottingText(tf::decodeTextBytes(readWholeFile(opts.file)), *rate);
  if (opts.json) {
    tf::Json list = tf::Json::array();
    for (const auto& h : hits)
      list.push_back({{"tc", tf::formatTC(h.tc, *rate)}, {"label", h.label}});
    std::cout << tf::dumpJson(list) << "\n";
    return;
  }
  for (const auto& h : hits) {
    std::cout << tf::formatTC(h.tc, *rate);
    if (!h.label.empty()) std::cout << "  " << h.label;
    std::cout << "\n";
  }
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto opts = std::make_shared<SpotOptions>();
  auto* sub =
      app.add_subcommand("spot", "The timecoded marks of a spotting list, marker export or EDL");
  sub->add_option("FILE", opts->file, "Spotting list, CSV/TSV marker export or CMX3600 EDL")
      ->required();
  sub->add_option("--rate", opts->rate, "Frame rate: 24, 23.976, 25, 29.97nd, 29.97df or 30")
      ->required();
  sub->add_flag("--json", opts->json, "Print a JSON array of {tc, label}");
  sub->callback([opts] { runSpot(*opts); });
});

}  // namespace
