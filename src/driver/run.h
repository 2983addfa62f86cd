// One whole run of the system: prompt, compile "ZDROJ.PL0" (or a named source), write "TAB.SYM",
// run the code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/compiler_state.h"
#include "driver/output_sink.h"
#include "driver/run_observer.h"
#include "driver/run_records.h"

namespace pl0 {

struct run_options {
  // Instructions the machine may execute before the run is stopped quietly; negative for no
  // limit. Without one a looping PL/0 program runs forever; the console's step limit sets one.
  std::int64_t instruction_budget = -1;
  // Where the listing is written instead of "TAB.SYM", relative to the run's directory or
  // absolute; failure reports name it as given.
  const char* listing_path = nullptr;
  // The source to compile instead of "ZDROJ.PL0": a path relative to the run's directory, or an
  // absolute one. Failure reports name it as given.
  const char* source_path = nullptr;
  // What the console adds to the run (its trace and its explanation); none when nullptr.
  run_observer* observer = nullptr;
  // The run's thread takes the stop signals that the caller caught (platform::catch_stop_signals)
  // and does not take itself, so that their handler runs where the output is being written.
  bool takes_stop_signals = false;
  // Tests run the interpreter alone too, and machine code with executable memory refused.
  machine_tier tier = machine_tier::NATIVE;
};

// Runs in `directory` (where "ZDROJ.PL0" is read and "TAB.SYM" written), printing standard
// output to `out` and failure reports to `err`. Returns the exit status.
int run_pl0(const char* directory, output_sink& out, output_sink& err,
            const run_options& options = {});

// The same run on a source held in memory: what it printed and what "TAB.SYM" would hold.
struct memory_run {
  std::string out;
  std::string listing;
  int status = 0;
  run_ending ending = run_ending::NOT_ENDED;
};
memory_run run_in_memory(std::string_view source, const run_options& options = {});

}  // namespace pl0
