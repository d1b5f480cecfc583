/*
 * Measures how fast and how correctly the sub-agent answers Gets and GetNexts sent through the
 * simulated master. A run parses its options, walks the root once to learn the objects in order,
 * then starts threads that draw request numbers from one shared counter; the number alone decides
 * what is asked and which answer is right. Each thread fills a latency vector of its own, while
 * the counts and the first failure are shared. The object list must be complete before the threads
 * start, because they read it without a lock, and the latencies are merged only after the threads
 * are joined.
 */
#include "outside/xmc/handlers/agentx_load.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "outside/xmc/command_number.h"
#include "outside/xmc/handlers/agentx_master.h"
#include "outside/xmc/handlers/agentx_wire.h"
#include "tornel_config.h"

namespace xmcsim {
namespace {

// ParseOptions spells this limit and the next one out as digits in its error texts, so a change
// here needs the same change there.
constexpr std::uint64_t kMaxRequesters = 64;
constexpr std::uint64_t kMaxRequests = 10'000'000;
constexpr std::uint64_t kDefaultRequests = 1000;
// A larger tree is not what a rate measurement needs; its objects would only cost memory.
constexpr std::size_t kMaxObjects = 100'000;
// Requests in a row that fail before a requester gives the whole run up.
constexpr int kGiveUpAfter = 5;
// AgentX exception types (noSuchObject, noSuchInstance, endOfMibView) start here.
constexpr std::uint16_t kFirstException = 128;
constexpr std::size_t kResponseFixedSize = 8;  // sysUpTime, error status, error index
constexpr std::size_t kResponseStatusOffset = 4;

// Set by CancelLoad and never cleared, so the requesters of a later run stop before sending their
// first request.
std::atomic<bool> g_cancelled{false};

enum class LoadType { kGet, kGetNext, kMixed };

struct LoadOptions {
  std::uint64_t requesters = 1;
  std::uint64_t requests = kDefaultRequests;
  LoadType type = LoadType::kGet;
  Oid root{1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
};

// Holds what the walk saw as well as what an answer names. Only name and type are kept, so a value
// that changes between requests is not counted as wrong.
struct Object {
  Oid name;
  std::uint16_t type = 0;
};

const char* TypeName(LoadType type) {
  switch (type) {
    case LoadType::kGet:
      return "get";
    case LoadType::kGetNext:
      return "getnext";
    case LoadType::kMixed:
      break;
  }
  return "mixed";
}

// The options of `load ...`, or an error text.
std::optional<LoadOptions> ParseOptions(const std::vector<std::string>& words, std::string* error) {
  LoadOptions options;
  bool have_root = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // An option that is the last word has no value, so it matches none of the option branches and
    // ends in the usage error. A repeated option simply overwrites the earlier value.
    const bool has_value = i + 1 < words.size();
    if (word == "--requesters" && has_value) {
      const auto n = CommandNumber(words[++i], 1, kMaxRequesters);
      if (!n) {
        *error = "error: --requesters takes a number from 1 to 64";
        return std::nullopt;
      }
      options.requesters = *n;
    } else if (word == "--requests" && has_value) {
      const auto n = CommandNumber(words[++i], 1, kMaxRequests);
      if (!n) {
        *error = "error: --requests takes a number from 1 to 10000000";
        return std::nullopt;
      }
      options.requests = *n;
    } else if (word == "--type" && has_value) {
      const std::string& type = words[++i];
      if (type == "get") {
        options.type = LoadType::kGet;
      } else if (type == "getnext") {
        options.type = LoadType::kGetNext;
      } else if (type == "mixed") {
        options.type = LoadType::kMixed;
      } else {
        *error = "error: --type takes get, getnext or mixed";
        return std::nullopt;
      }
    } else if (word.rfind("--", 0) != 0 && !have_root) {
      // Only one word without leading dashes is taken as the root; a second one falls through to
      // the usage error.
      const std::optional<Oid> root = ParseOid(word);
      if (!root) {
        *error = "error: load takes a numeric root OID of 1 to 128 sub-identifiers";
        return std::nullopt;
      }
      options.root = *root;
      have_root = true;
    } else {
      *error = "error: usage: load [--requesters N] [--requests M] [--type get|getnext|mixed] [ROOT-OID]";
      return std::nullopt;
    }
  }
  return options;
}

// The first binding of a Response: its name and type. False with `error` for a Response that
// carries an error status or is malformed.
bool ReadAnswer(const std::vector<std::uint8_t>& response, Oid* name, std::uint16_t* type,
                std::string* error) {
  // The 4 bytes beyond the fixed part are the binding's type and reserved field. Checking for them
  // here keeps the reads of the status and the type inside the response; ReadOid gets the end
  // pointer for the rest.
  if (response.size() < kAxHeaderSize + kResponseFixedSize + 4) {
    *error = "error: Response without a binding";
    return false;
  }
  const std::uint8_t* payload = response.data() + kAxHeaderSize;
  const std::uint16_t status = LoadU16(payload + kResponseStatusOffset);
  if (status != 0) {
    *error = "error: the sub-agent answered error status " + std::to_string(status);
    return false;
  }
  const std::uint8_t* binding = payload + kResponseFixedSize;
  std::size_t used = 0;
  if (!ReadOid(binding + 4, response.data() + response.size(), false, name, &used)) {
    *error = "error: malformed binding in the Response";
    return false;
  }
  *type = LoadU16(binding);
  return true;
}

bool Under(const Oid& root, const Oid& name) {
  return name.size() > root.size() && std::equal(root.begin(), root.end(), name.begin());
}

// The objects under `root` in order, learned by a walk through the master.
bool LearnObjects(const Channels& channels, const Oid& root, std::vector<Object>* objects,
                  std::string* error) {
  Oid current = root;
  for (;;) {
    const auto response = AskOne(channels, kAxGetNext, current, error);
    Object object;
    if (!response || !ReadAnswer(*response, &object.name, &object.type, error)) return false;
    // The walk ends normally at an exception such as endOfMibView or at the first name outside the
    // root. A failed request instead fails the whole run, since a partial list would give wrong
    // expectations.
    if (object.type >= kFirstException || !Under(root, object.name)) break;
    // Each name must be greater than the one asked from. Without this test a sub-agent that
    // repeats a name would keep the walk going in a circle.
    if (!std::lexicographical_compare(current.begin(), current.end(), object.name.begin(),
                                      object.name.end())) {
      *error = "error: the sub-agent's GetNext did not advance at " + OidText(current);
      return false;
    }
    // Tested before the push, so exactly kMaxObjects objects are accepted and one more is an
    // error.
    if (objects->size() >= kMaxObjects) {
      *error = "error: more than " + std::to_string(kMaxObjects) + " objects under " + OidText(root) +
               "; choose a smaller root";
      return false;
    }
    current = object.name;
    objects->push_back(std::move(object));
  }
  if (objects->empty()) {
    *error = "error: no object under " + OidText(root);
    return false;
  }
  return true;
}

// What the requesters share: the next request to send, the counts, the first failure.
class LoadRun {
 public:
  // `objects` must not be empty, because Requester takes the request number modulo its size;
  // LearnObjects guarantees this by failing on an empty walk.
  LoadRun(const Channels& channels, const LoadOptions& options, const std::vector<Object>& objects)
      : channels_(channels), options_(options), objects_(objects) {}

  // One requester: takes requests until all are sent or the run stops. Its latencies (microseconds)
  // go to `latencies`.
  void Requester(std::vector<std::uint32_t>* latencies) {
    int failures_in_a_row = 0;
    while (!stop_.load(std::memory_order_relaxed) && !g_cancelled.load(std::memory_order_relaxed)) {
      // Each number goes to one requester only. Relaxed order is enough, since the counter
      // publishes no other data; at the end it runs past the total by at most one per requester.
      const std::uint64_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= options_.requests) return;
      const bool get =
          options_.type == LoadType::kGet || (options_.type == LoadType::kMixed && index % 2 == 0);
      // With objects A, B, C and type mixed, request 3 is a GetNext from the root expecting A,
      // request 4 a Get of B expecting B, and request 5 a GetNext from B expecting C.
      const std::size_t k = index % objects_.size();
      const Oid& asked = get ? objects_[k].name : (k == 0 ? options_.root : objects_[k - 1].name);
      const Object& expected = objects_[k];

      std::string error;
      const auto start = std::chrono::steady_clock::now();
      const auto response = AskOne(channels_, get ? kAxGet : kAxGetNext, asked, &error);
      const auto elapsed = std::chrono::steady_clock::now() - start;
      // Counted once AskOne returns, whether or not it succeeded, so failed requests are part of
      // the rate and their waiting time is part of the latencies.
      sent_.fetch_add(1, std::memory_order_relaxed);
      // Capped rather than wrapped: 32 bits of microseconds hold about 71 minutes.
      latencies->push_back(static_cast<std::uint32_t>(std::min<std::int64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count(), UINT32_MAX)));

      Object answer;
      if (!response || !ReadAnswer(*response, &answer.name, &answer.type, &error)) {
        errors_.fetch_add(1, std::memory_order_relaxed);
        Note(std::string(get ? "get " : "getnext ") + OidText(asked) + ": " + error);
        // The count belongs to this requester alone, but reaching the limit stops the others too,
        // each after its current request.
        if (++failures_in_a_row >= kGiveUpAfter) {
          stop_ = true;
          gave_up_ = true;
        }
        continue;
      }
      // Any usable answer ends the row of failures, even one that turns out to be wrong below,
      // because it shows that the sub-agent still responds.
      failures_in_a_row = 0;
      if (answer.name != expected.name || answer.type != expected.type) {
        wrong_.fetch_add(1, std::memory_order_relaxed);
        Note(std::string(get ? "get " : "getnext ") + OidText(asked) + ": expected " +
             OidText(expected.name) + " of type " + std::to_string(expected.type) + ", got " +
             OidText(answer.name) + " of type " + std::to_string(answer.type));
      }
    }
  }

  // Takes effect before a requester's next request; one already waiting for an answer finishes
  // first.
  void Stop() { stop_ = true; }

  std::uint64_t sent() const { return sent_; }
  std::uint64_t errors() const { return errors_; }
  std::uint64_t wrong() const { return wrong_; }
  bool gave_up() const { return gave_up_; }
  std::string first_failure() const {
    std::lock_guard lock(mutex_);
    return first_failure_;
  }

 private:
  // Keeps the first failure to take the lock and drops the rest. The callers' texts are never
  // empty, so an empty string can mean "none yet".
  void Note(const std::string& failure) {
    std::lock_guard lock(mutex_);
    if (first_failure_.empty()) first_failure_ = failure;
  }

  // These three are references, so the caller's objects must outlive every requester; RunLoad
  // joins its threads before its locals go.
  const Channels& channels_;
  const LoadOptions& options_;
  const std::vector<Object>& objects_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> errors_{0};
  std::atomic<std::uint64_t> wrong_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> gave_up_{false};
  mutable std::mutex mutex_;
  std::string first_failure_;
};

// The value at fraction `q` of the sorted latencies (nearest rank); 0 for none.
std::uint32_t Percentile(std::vector<std::uint32_t>& latencies, double q) {
  if (latencies.empty()) return 0;
  // Adding just under 1 rounds up: for 5 latencies and q = 0.5, 2.5 becomes 3.499999, so rank 3,
  // which is index 2. The clamp keeps the index valid at both ends.
  std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(latencies.size()) + 0.999999);
  rank = std::clamp<std::size_t>(rank, 1, latencies.size()) - 1;
  // The input needs no order; this only moves elements around within the vector, so a second call
  // for another fraction can use the same vector.
  std::nth_element(latencies.begin(), latencies.begin() + static_cast<std::ptrdiff_t>(rank), latencies.end());
  return latencies[rank];
}

std::string RunLoad(const Channels& channels, const LoadOptions& options) {
  std::vector<Object> objects;
  std::string error;
  if (!LearnObjects(channels, options.root, &objects, &error)) return error;

  LoadRun run(channels, options, objects);
  // Sized once before the threads start, so the references handed to them stay valid, and one
  // vector per thread needs no lock.
  std::vector<std::vector<std::uint32_t>> latencies(options.requesters);
  // Reserves an even share, for example 334 each for 1000 requests and 3 requesters. A faster
  // requester may take more, and its vector then grows.
  for (auto& one : latencies)
    one.reserve(options.requests / options.requesters + 1);
  const auto start = std::chrono::steady_clock::now();
  {
    // Leaving this block joins the threads. The end time and all results are therefore read after
    // the last request.
    std::vector<std::jthread> requesters;
    try {
      for (auto& one : latencies)
        requesters.emplace_back([&run, &one] { run.Requester(&one); });
    } catch (...) {
      run.Stop();  // the requesters that did start end at once and are joined
      throw;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::vector<std::uint32_t> all;
  all.reserve(run.sent());
  for (auto& one : latencies) {
    all.insert(all.end(), one.begin(), one.end());
    // Swapping with an empty vector releases the memory at once, which clear() would not do; the
    // copies of a large run do not pile up.
    std::vector<std::uint32_t>().swap(one);
  }
  const std::uint32_t median = Percentile(all, 0.5);
  const std::uint32_t p99 = Percentile(all, 0.99);

  char summary[512];
  std::snprintf(summary, sizeof summary,
                "type=%s requesters=%llu objects=%zu requests=%llu errors=%llu wrong=%llu seconds=%.3f "
                "requests_per_second=%.1f median_us=%u p99_us=%u",
                TypeName(options.type), static_cast<unsigned long long>(options.requesters), objects.size(),
                static_cast<unsigned long long>(run.sent()), static_cast<unsigned long long>(run.errors()),
                static_cast<unsigned long long>(run.wrong()), seconds,
                seconds > 0 ? static_cast<double>(run.sent()) / seconds : 0.0, median, p99);
  // A cancel that comes after the last request was sent did not cut the run short and is not
  // reported.
  const bool cancelled = g_cancelled.load() && run.sent() < options.requests;
  // Giving up needs no test of its own, since it happens only after errors were counted.
  if (run.errors() == 0 && run.wrong() == 0 && !cancelled) return std::string("ok ") + summary;
  std::string reply = std::string("error: ") + summary;
  if (run.gave_up()) reply += "\nstopped after " + std::to_string(kGiveUpAfter) + " failed requests in a row";
  if (cancelled) reply += "\nstopped: the simulator is stopping";
  const std::string failure = run.first_failure();
  if (!failure.empty()) reply += "\nfirst failure: " + failure;
  return reply;
}

}  // namespace

std::optional<std::string> ExecuteLoadCommand(const std::vector<std::string>& words,
                                              const Channels& channels) {
  if (words.empty() || words[0] != "load") return std::nullopt;
  std::string error;
  const std::optional<LoadOptions> options = ParseOptions(words, &error);
  if (!options) return error;
  try {
    return RunLoad(channels, *options);
  } catch (const std::exception& failure) {
    // No thread or no memory for the latencies: the simulator itself carries on.
    return std::string("error: the load run failed: ") + failure.what();
  }
}

void CancelLoad() {
  g_cancelled = true;
}

}  // namespace xmcsim
