/*
 * Compiles a text and runs the resulting program within limits on steps and time, then reports how
 * it ended as JSON. The run goes in slices; between them the cancel flag, the step budget and the
 * clock are checked, and the output so far is collected. A text that does not compile returns
 * early with just an ending and an error count.
 */
#include "lsp/run_command.h"

#include <algorithm>
#include <string>

#include "driver/compilation.h"
#include "driver/compiler_state.h"
#include "driver/endings.h"
#include "driver/output_sink.h"
#include "machine/session.h"

namespace pl0::lsp {
namespace {

// Instructions per slice: small enough that a bound or a cancellation is seen within about a
// millisecond, large enough that the checks cost nothing.
constexpr std::int64_t slice = 1 << 18;

std::string failure_words(const machine_failure& f) {
  std::string words;
  output_sink to(words);
  write_failure_cause(f, to);
  to.flush();
  return words;
}

void keep_output(std::string& kept, std::string&& more, bool& cut) {
  if (kept.size() + more.size() <= run_output_cap) {
    kept += more;
    return;
  }
  // `kept` never grows past the cap, so the subtraction cannot wrap; once full, it takes 0 bytes
  // more.
  kept.append(more, 0, run_output_cap - kept.size());
  cut = true;
}

nlohmann::json stores_json(compilation& c, const machine_session& session) {
  nlohmann::json stores = nlohmann::json::array();
  const std::size_t kept = session.stores_kept();
  // Starts far enough in that at most the last run_stores_cap of the kept stores are listed.
  for (std::size_t i = kept > run_stores_cap ? kept - run_stores_cap : 0; i < kept; ++i) {
    const store_event e = session.store(i);
    const std::int32_t entry = c.origin(e.code_index).entry;
    nlohmann::json store = {{"instruction", e.code_index}, {"cell", e.cell}, {"value", e.value}};
    // An entry outside 1 to name_count() has no name to look up, so the store goes out without
    // one.
    if (entry > 0 && entry <= c.name_count()) store["name"] = std::string(c.name(entry).name);
    stores.push_back(std::move(store));
  }
  return stores;
}

}  // namespace

nlohmann::json run_document(std::string_view text, const run_bounds& bounds,
                            const std::atomic<bool>& cancelled) {
  compilation c(text);
  nlohmann::json result;
  if (!c.compiled() || c.error_count() != 0) {
    result["ending"] = c.compiled() ? "compile_errors" : std::string(ending_of(c.ending()).name);
    result["errors"] = c.error_count();
    return result;
  }
  machine_session* session = c.start_session();
  if (session == nullptr) {
    result["ending"] = "compile_errors";
    return result;
  }
  (void)c.take_output();  // the prompt, the echo and "START PL/0" are not the program's
  std::string output;
  bool cut = false;
  const auto deadline = std::chrono::steady_clock::now() + bounds.max_time;
  std::string ending;
  while (session->state() == session_state::READY) {
    if (cancelled.load(std::memory_order_relaxed)) {
      ending = "cancelled";
      break;
    }
    const std::int64_t left = bounds.max_steps - session->executed();
    if (left <= 0) {
      ending = "step_limit";
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ending = "time_limit";
      break;
    }
    // The last slice is cut to the remaining budget: with 300000 steps allowed, a full first slice
    // of 262144 leaves 37856 for the second.
    session->run(std::min(left, slice));
    // Draining after each slice keeps a program that prints endlessly from piling up output beyond
    // the cap.
    keep_output(output, c.take_output(), cut);
  }
  c.session_ended();
  keep_output(output, c.take_output(), cut);
  // When the loop stopped because the session was no longer READY, `ending` is still empty and
  // gets its value here.
  if (session->state() == session_state::ENDED) ending = "ran";
  if (session->state() == session_state::FAILED) {
    ending = "runtime_failure";
    result["failure"] = {{"instruction", session->failure().code_index},
                         {"cause", std::string(cause_of(session->failure().cause).name)},
                         {"message", failure_words(session->failure())}};
  }
  result["ending"] = ending;
  result["steps"] = session->executed();
  result["output"] = output;
  result["outputCut"] = cut;
  result["storeCount"] = session->stores();
  result["stores"] = stores_json(c, *session);
  return result;
}

}  // namespace pl0::lsp
