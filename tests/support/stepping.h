// Runs a compiled program twice, as a whole and one instruction at a time, for comparing them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "driver/compilation.h"

namespace pl0::testing {

struct machine_outcome {
  std::string out;
  std::array<std::int32_t, stack_size + 1> cells{};
  bool ran = false;  // the code compiled without errors and ran
};

// The whole run (stopped after `budget` instructions when it gets that far).
inline machine_outcome run_whole(const std::string& source, std::int64_t budget) {
  compilation c(source);
  c.state().instruction_budget = budget;
  c.finish();
  return {c.output(), c.state().run_stack, c.compiled() && c.error_count() == 0};
}

// The session stepped one instruction at a time, at most `budget` of them. It keeps a short
// history (dropping the oldest all the time), which makes it cheap to start many.
inline machine_outcome run_stepped(const std::string& source, std::int64_t budget) {
  compilation c(source);
  machine_session* m = c.start_session(64);
  if (m == nullptr) {
    c.finish();
    return {c.output(), c.state().run_stack, false};
  }
  for (std::int64_t i = 0; i < budget && m->step().stop == session_stop::DONE; ++i) {
  }
  return {c.output(), m->cells(), true};
}

}  // namespace pl0::testing
