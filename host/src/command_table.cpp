/*
 * Checks calls to named commands against their declared arguments and runs their bodies, either on
 * the calling thread or on a pool of worker threads. An invocation looks the name up in index_,
 * has checkArgs validate the JSON, then calls the body through runBody, which turns an exception
 * into a failure answer. Bodies read their values through Args, whose accessors rely on that
 * validation having happened. Background jobs pass through queue_, which poolMutex_ guards
 * together with stopping_; jobs still queued at destruction are answered as cancelled.
 */
#include "host/command_table.h"

#include <exception>
#include <limits>
#include <stdexcept>

namespace tf::host {

namespace {

const char* typeName(ArgType t) {
  switch (t) {
    case ArgType::Text:
      return "text";
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::Unsigned:
      return "an unsigned integer";
    case ArgType::Port:
      return "an unsigned 16-bit integer";
  }
  return "a value";
}

const char* jsonKind(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  // The unsigned test comes before the signed read because is_number_integer is also true for
  // unsigned values, and one of 2^63 or more would read as negative. With it, -1 is "a negative
  // integer" and 2^63 is "an integer".
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0)
    return "a negative integer";
  if (v.is_number_float()) return "a floating-point number";
  if (v.is_number()) return "an integer";
  if (v.is_string()) return "text";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "binary data";
}

// A JSON integer that is not negative (floats are refused, as 5.0 is not an integer argument).
bool asUnsigned(const Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  // A non-negative value may still be stored as signed, for instance when the Json was built from
  // a C++ int and not parsed.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return true;
  }
  return false;
}

// Decides whether an argument matches its declared type, without converting it. For a Port, 65535
// fits and 65536 does not; the caller is then told "expected an unsigned 16-bit integer, found an
// integer".
bool fits(const Json& v, ArgType t) {
  std::uint64_t u = 0;
  switch (t) {
    case ArgType::Text:
      return v.is_string();
    case ArgType::Boolean:
      return v.is_boolean();
    case ArgType::Unsigned:
      return asUnsigned(v, u);
    case ArgType::Port:
      return asUnsigned(v, u) && u <= std::numeric_limits<std::uint16_t>::max();
  }
  return false;
}

// checkArgs has already refused calls lacking a declared key, so a key missing here means the body
// asked for one its command does not declare. The result refers into obj and lives no longer than
// it.
const Json& member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw std::logic_error("argument " + std::string(key) + " was not declared");
  return *it;
}

// Rethrowing is the way to get at the type behind an exception_ptr; what does not derive from
// std::exception gets a fixed text.
std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "the command failed with an unknown error";
  }
}

// Runs a body; a throwing body answers its description.
Answer runBody(const Command& c, const Json& args) {
  try {
    return c.body(Args(args));
  } catch (...) {
    return Answer::failure(describe(std::current_exception()));
  }
}

// Stands in for null arguments. Being a static object, it can be returned by reference and bound
// in checkArgs without a copy or a dangling temporary.
const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

}  // namespace

// Throws when the value is not a string, which runBody reports as the command's failure.
const std::string& Args::text(std::string_view key) const {
  return member(obj_, key).get_ref<const std::string&>();
}

bool Args::boolean(std::string_view key) const { return member(obj_, key).get<bool>(); }

std::uint64_t Args::unsignedInt(std::string_view key) const {
  std::uint64_t u = 0;
  if (!asUnsigned(member(obj_, key), u))
    throw std::logic_error("argument " + std::string(key) + " is not an unsigned integer");
  return u;
}

// The cast keeps the low 16 bits, so the key must be declared as ArgType::Port for the range to
// have been checked: 65537 would come out as 1.
std::uint16_t Args::port(std::string_view key) const {
  return static_cast<std::uint16_t>(unsignedInt(key));
}

CommandTable::CommandTable(std::size_t workers) {
  if (workers == 0) {
    // hardware_concurrency may answer 0 when the count is unknown; that and small machines get 4
    // workers, while 16 hardware threads give 16.
    unsigned hc = std::thread::hardware_concurrency();
    workers = hc < 4 ? 4 : hc;
  }
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { workerLoop(); });
}

CommandTable::~CommandTable() {
  // The queue is emptied under the lock but answered after it, so callbacks do not run while
  // poolMutex_ is held. Workers then find nothing queued and leave; a job already running is
  // finished, since join waits for it.
  std::deque<Job> cancelled;
  {
    std::lock_guard lock(poolMutex_);
    stopping_ = true;
    cancelled.swap(queue_);
  }
  poolWake_.notify_all();
  for (auto& job : cancelled)
    if (job.done) job.done(Answer::failure("task cancelled"));
  for (auto& t : workers_) t.join();
}

void CommandTable::add(Command command) {
  if (!command.body) throw std::logic_error("command " + command.name + " has no body");
  if (index_.count(command.name))
    throw std::logic_error("command " + command.name + " is already registered");
  // The size before the push is the position the new command will take, which find uses to reach
  // it.
  index_.emplace(command.name, commands_.size());
  commands_.push_back(std::move(command));
}

bool CommandTable::has(std::string_view name) const { return find(name) != nullptr; }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& c : commands_) out.push_back(c.name);
  return out;
}

// The result points into commands_ itself, not to a copy.
const Command* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &commands_[it->second];
}

std::string CommandTable::unknownCommandText(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

// Answers an empty string when the arguments are acceptable, else the text of the first problem in
// declared order. Null counts as an empty object, so a command without arguments accepts it; keys
// that are not declared are ignored.
std::string CommandTable::checkArgs(const Command& command, const Json& args) {
  const Json& obj = args.is_null() ? emptyObject() : args;
  if (!obj.is_object())
    return "invalid args for command `" + command.name + "`: expected an object, found " +
           jsonKind(obj);
  for (const auto& spec : command.args) {
    auto it = obj.find(spec.key);
    std::string head = "invalid args `" + spec.key + "` for command `" + command.name + "`: ";
    if (it == obj.end()) return head + "missing required key " + spec.key;
    if (!fits(*it, spec.type))
      return head + "expected " + typeName(spec.type) + ", found " + jsonKind(*it);
  }
  return {};
}

void CommandTable::invoke(std::string_view name, const Json& args, AnswerCallback done) {
  const Command* c = find(name);
  if (!c) {
    done(Answer::failure(unknownCommandText(name)));
    return;
  }
  if (std::string bad = checkArgs(*c, args); !bad.empty()) {
    done(Answer::failure(std::move(bad)));
    return;
  }
  if (c->runsOn == RunsOn::CommandThread) {
    Answer a;
    {
      // The lock keeps command-thread bodies from overlapping even when several threads invoke
      // them. It is released before done is called, so a callback may itself invoke such a
      // command.
      std::lock_guard lock(commandThreadMutex_);
      a = runBody(*c, args.is_null() ? emptyObject() : args);
    }
    done(std::move(a));
    return;
  }
  // The worker owns a copy of the arguments; the caller's may be gone by then.
  auto shared = std::make_shared<AnswerCallback>(std::move(done));
  // Both closures share the one callback, and post uses just one of them: the first when a worker
  // runs the job, the second when it is cancelled.
  post([c, a = args.is_null() ? Json::object() : args, shared] { (*shared)(runBody(*c, a)); },
       [shared](Answer a) { (*shared)(std::move(a)); });
}

std::future<Answer> CommandTable::invoke(std::string_view name, const Json& args) {
  // The promise is shared because a std::function must be copyable and a std::promise is not.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  invoke(name, args, [promise](Answer a) { promise->set_value(std::move(a)); });
  return future;
}

// Blocks the calling thread until the answer arrives, for background commands too.
Answer CommandTable::call(std::string_view name, const Json& args) {
  return invoke(name, args).get();
}

void CommandTable::post(std::function<void()> job, AnswerCallback cancelled) {
  {
    std::lock_guard lock(poolMutex_);
    if (!stopping_) {
      queue_.push_back({std::move(job), std::move(cancelled)});
      poolWake_.notify_one();
      return;
    }
  }
  // Reached once destruction has begun: the job is refused on the caller's thread, outside the
  // lock, so its caller still gets an answer.
  cancelled(Answer::failure("task cancelled"));
}

void CommandTable::workerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(poolMutex_);
      poolWake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // The wait ends with an empty queue only when stopping_ is set, so this is the worker's
      // exit.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      // Runs with the lock released, so other workers can take jobs meanwhile.
      job.run();
    } catch (...) {
      // The answer callback itself threw; the worker stays alive.
    }
  }
}

}  // namespace tf::host
