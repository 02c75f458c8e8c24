// tallyframe-cli writein PROJECT [--cue N] [--json]: what the score still has
// to be told (the write-in list of the cue against the last score read).
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "document/write_in.h"
#include "store_cli.h"

namespace {

// Prints the store's write-in items for the chosen cue, as a JSON array or as one line of text
// each. The JSON form writes whatever list the store gives, while the text form first looks at
// whether the cue has been synced with a score.
struct WriteInOptions {
  std::string project;
  std::optional<int> cue;
  bool json = false;
};

void runWriteIn(const WriteInOptions& o) {
  auto s = tf::cli::openProject(o.project);
  tf::cli::chooseCue(s->store, o.cue);
  const auto items = s->store.writeInItems();
  if (o.json) {
    tf::Json list = tf::Json::array();
    for (const auto& item : *items) {
      tf::Json j = tf::Json::object();
      j["key"] = item.key;
      j["bar"] = item.bar;
      j["text"] = item.text;
      j["copyText"] = item.copyText;
      // Items without an apply action leave the key out instead of writing null.
      if (item.apply) j["apply"] = tf::writeInApplyJson(*item.apply);
      list.push_back(std::move(j));
    }
    std::cout << tf::dumpJson(list) << "\n";
    return;
  }
  // Tested before the empty list, because no items would otherwise read as a score that already
  // says everything.
  if (!s->store.cue().lastSynced) {
    std::cout << "No score read yet: nothing to compare.\n";
    return;
  }
  // With no items this line is the whole output, as the loop then prints nothing.
  if (items->empty()) std::cout << "The score says everything the timing map says.\n";
  for (const auto& item : *items) std::cout << item.text << "\n";
}

const bool registered = tf::cli::registerSubcommand([](CLI::App& app) {
  auto o = std::make_shared<WriteInOptions>();
  auto* sub = app.add_subcommand("writein", "The write-in list: what to type into the score");
  sub->add_option("PROJECT", o->project, "Project file (.tallyframe)")->required();
  tf::cli::addCueOption(sub, o->cue);
  sub->add_flag("--json", o->json, "Print a JSON array of {key, bar, text, copyText, apply}");
  sub->callback([o] { runWriteIn(*o); });
});

}  // namespace
