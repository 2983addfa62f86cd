#include "machine/session.h"

#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "machine/arithmetic.h"

namespace pl0 {

machine_session::machine_session(compiler_state& s) : s_(s) {
  start_machine(s);
  registers_ = {};
  decode_store(s_, s_.fuse_sequences, &decoded_stops_, decoded_);
}

const machine_failure& machine_session::failure() const {
  return s_.failure;
}

const std::array<std::int32_t, stack_size + 1>& machine_session::cells() const {
  return s_.run_stack;
}

void machine_session::stored(std::int32_t code_index, std::int32_t cell, std::int32_t value) {
  trace_[static_cast<std::size_t>(stores_ % trace_capacity)] = {code_index, cell, value};
  ++stores_;
}

void machine_session::printed(std::int32_t code_index, std::int32_t value) {
  last_printed_ = {code_index, 0, value};
  ++printed_;
}

std::size_t machine_session::stores_kept() const {
  return stores_ < static_cast<std::int64_t>(trace_capacity) ? static_cast<std::size_t>(stores_)
                                                             : trace_capacity;
}

store_event machine_session::store(std::size_t index) const {
  const std::size_t kept = stores_kept();
  if (index >= kept) return {};
  const std::int64_t first = stores_ - static_cast<std::int64_t>(kept);
  return trace_[static_cast<std::size_t>((first + static_cast<std::int64_t>(index)) %
                                         static_cast<std::int64_t>(trace_capacity))];
}

// The run's last words, written as a whole run writes them.
session_result machine_session::finish(session_result result, step_outcome outcome) {
  if (outcome != step_outcome::NEXT) s_.out.program_output_ends();
  if (outcome == step_outcome::ENDED) {
    s_.out.write(" END PL/0\n");
    state_ = session_state::ENDED;
    result.stop = session_stop::ENDED;
  } else if (outcome == step_outcome::FAILED) {
    report_failed_check(s_, "interpret", false);
    state_ = session_state::FAILED;
    result.stop = session_stop::FAILED;
  }
  return result;
}

step_outcome machine_session::one() {
  const step_outcome outcome = execute_one(s_, registers_, this);
  if (outcome != step_outcome::FAILED) ++executed_;
  return outcome;
}

session_result machine_session::step() {
  if (state_ != session_state::READY) return {session_stop::REFUSED, 0};
  const step_outcome outcome = one();
  return finish({session_stop::DONE, outcome == step_outcome::FAILED ? 0 : 1}, outcome);
}

// Executes up to `limit` instructions: the first on its own, the rest through the whole-run loop
// between the stops (breakpoints, and the return address of a call being stepped over).
session_result machine_session::run_until(std::int64_t limit, bool stop_at_breakpoints,
                                          const machine_registers* returned_to) {
  if (state_ != session_state::READY) return {session_stop::REFUSED, 0};
  code_marks stops = stop_at_breakpoints ? breakpoints_ : code_marks{};
  if (returned_to != nullptr && bits(returned_to->program_address) <= code_max) {
    stops.set(static_cast<std::size_t>(returned_to->program_address));
  }
  if (stops != decoded_stops_) {
    decoded_stops_ = stops;
    decode_store(s_, s_.fuse_sequences, &decoded_stops_, decoded_);
  }
  session_result result{session_stop::DONE, 0};
  bool first = true;
  while (result.executed < limit) {
    const std::int32_t at = registers_.program_address;
    const bool at_stop = bits(at) <= code_max && stops[static_cast<std::size_t>(at)];
    if (at_stop && !first) {
      if (returned_to != nullptr && at == returned_to->program_address &&
          registers_.base_address == returned_to->base_address) {
        return result;  // the call stepped over has returned
      }
      if (stop_at_breakpoints && breakpoints_[static_cast<std::size_t>(at)]) {
        result.stop = session_stop::BREAKPOINT;
        return result;
      }
    }
    first = false;
    if (!at_stop) {
      std::int64_t budget = limit - result.executed;
      const std::int64_t before = budget;
      const fast_stop fast = run_fast(s_, decoded_, registers_, &budget, this);
      result.executed += before - budget;
      executed_ += before - budget;
      if (fast == fast_stop::ENDED) return finish(result, step_outcome::ENDED);
      if (fast == fast_stop::STOPPED) continue;
      if (result.executed >= limit) break;
    }
    // An instruction at a stop, one that may fail, or one of the last few of the budget.
    const step_outcome outcome = one();
    if (outcome != step_outcome::FAILED) ++result.executed;
    if (outcome != step_outcome::NEXT) return finish(result, outcome);
  }
  return result;
}

session_result machine_session::run(std::int64_t limit) {
  return run_until(limit, true, nullptr);
}

session_result machine_session::step_over(std::int64_t limit) {
  if (state_ != session_state::READY) return {session_stop::REFUSED, 0};
  const std::int32_t at = registers_.program_address;
  const bool is_call =
      bits(at) <= code_max && s_.code_store[static_cast<std::size_t>(at)].operation == fct::CAL;
  if (!is_call) return step();
  const machine_registers returned_to{plus(at, 1), registers_.base_address, registers_.stack_top};
  return run_until(limit, true, &returned_to);
}

bool machine_session::set_breakpoint(std::int32_t index, bool on) {
  if (index < 0 || index >= s_.code_index || index > code_max) return false;
  breakpoints_.set(static_cast<std::size_t>(index), on);
  return true;
}

void machine_session::clear_breakpoints() {
  breakpoints_.reset();
}

bool machine_session::breakpoint(std::int32_t index) const {
  return index >= 0 && index <= code_max && breakpoints_[static_cast<std::size_t>(index)];
}

std::int32_t machine_session::block_at(std::int32_t code_index) const {
  if (code_index < 0 || code_index >= s_.code_index || code_index > code_max) return -1;
  return s_.code_origins[static_cast<std::size_t>(code_index)].block;
}

const source_span* machine_session::construct_at(std::int32_t code_index) const {
  if (code_index < 0 || code_index >= s_.code_index || code_index > code_max) return nullptr;
  return &s_.code_constructs[static_cast<std::size_t>(code_index)];
}

std::size_t machine_session::frames(frame_info* to, std::size_t room) const {
  std::size_t n = 0;
  std::int32_t frame = registers_.base_address;
  std::int32_t running = registers_.program_address;
  // Frames lie below one another, so a chain that does not go down is no chain of frames.
  std::int32_t above = stack_size + 1;
  while (n < room && frame >= 1 && frame + 2 <= stack_size && frame < above) {
    const std::size_t b = static_cast<std::size_t>(frame);
    frame_info info;
    info.base = frame;
    info.block = block_at(running);
    info.static_link = s_.run_stack[b];
    info.dynamic_link = s_.run_stack[b + 1];
    info.return_address = s_.run_stack[b + 2];
    to[n++] = info;
    above = frame;
    running = info.return_address;
    frame = info.dynamic_link;
  }
  return n;
}

}  // namespace pl0
