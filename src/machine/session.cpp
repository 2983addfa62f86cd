#include "machine/session.h"

#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "machine/arithmetic.h"

namespace pl0 {

machine_session::machine_session(compiler_state& s, std::size_t history)
    : s_(s), history_capacity_(history) {
  start_machine(s);
  registers_ = {};
  decode_store(s_, s_.fuse_sequences, &decoded_stops_, decoded_);
  // Taken once and left uninitialised: the pages are touched only as the history fills.
  if (history_capacity_ > 0) {
    history_.reset(new undo_entry[history_capacity_]);
    checkpoints_.reset(new std::array<checkpoint, 2>);
  }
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

namespace {

// A trace line pushed out of those kept, in two numbers (an instruction index and a cell both
// fit 16 bits).
std::int32_t packed(const store_event& e) {
  return static_cast<std::int32_t>((bits(e.code_index) << 16) | (bits(e.cell) & 0xFFFFu));
}

store_event unpacked(std::int32_t word, std::int32_t value) {
  return {static_cast<std::int32_t>(bits(word) >> 16),
          static_cast<std::int32_t>(bits(word) & 0xFFFFu), value};
}

// The frame `levels` static links out, as base() finds it, without its report when a link
// leads outside the stack (the instruction then reports it when it runs).
std::int32_t frame_quietly(const compiler_state& s, std::int32_t from, std::int32_t levels) {
  std::int32_t reached = from;
  for (; levels > 0 && in_stack(reached); --levels) {
    reached = s.run_stack[static_cast<std::size_t>(reached)];
  }
  return reached;
}

// How many cells from the first the instruction writes: a CAL writes its three links in a row.
std::int32_t cells_written(const instruction& code) {
  return code.operation == fct::CAL ? 3 : 1;
}

}  // namespace

// What the instruction at the program address is about to change, read before it runs.
undo_entry machine_session::before_one() const {
  const machine_registers& r = registers_;
  undo_entry e{};
  e.program_address = static_cast<std::int16_t>(r.program_address);
  e.base_address = r.base_address;
  e.stack_top = r.stack_top;
  e.cell = -1;
  if (bits(r.program_address) > code_max) return e;  // fails before it writes anything
  const instruction& code = s_.code_store[static_cast<std::size_t>(r.program_address)];
  std::int32_t cell = -1;
  switch (code.operation) {
    case fct::LIT:
    case fct::LOD:
    case fct::CAL:
      cell = plus(r.stack_top, 1);
      break;
    case fct::STO:
      cell = plus(frame_quietly(s_, r.base_address, code.level_difference), code.argument);
      break;
    case fct::OPR:
      if (code.argument == argument_of(opr::NEG) || code.argument == argument_of(opr::ODD)) {
        cell = r.stack_top;
      } else if (is_binary_code(code.argument)) {
        cell = plus(r.stack_top, -1);
      }
      break;
    default:
      break;  // ING, JMP, JPC write no cell
  }
  if (in_stack(cell)) {
    e.cell = static_cast<std::int16_t>(cell);
    for (std::int32_t i = 0; i < cells_written(code); ++i) {
      const std::int32_t c = plus(cell, i);
      if (in_stack(c))
        e.held[static_cast<std::size_t>(i)] = s_.run_stack[static_cast<std::size_t>(c)];
    }
  }
  if (code.operation == fct::STO && stores_ >= static_cast<std::int64_t>(trace_capacity)) {
    const store_event& out = trace_[static_cast<std::size_t>(stores_ % trace_capacity)];
    e.held[1] = packed(out);
    e.held[2] = out.value;
  } else if (code.operation != fct::STO && prints_value(code)) {
    e.held[1] = packed(last_printed_);
    e.held[2] = last_printed_.value;
  }
  return e;
}

step_outcome machine_session::one(bool record) {
  if (history_capacity_ == 0) {
    const step_outcome outcome = execute_one(s_, registers_, this);
    if (outcome != step_outcome::FAILED) ++executed_;
    return outcome;
  }
  const undo_entry e = before_one();
  const step_outcome outcome = execute_one(s_, registers_, this);
  if (outcome == step_outcome::FAILED) {
    failed_ = e;
    return outcome;
  }
  ++executed_;
  if (record) push(e);
  return outcome;
}

void machine_session::push(const undo_entry& e) {
  history_[history_end_] = e;
  history_end_ = history_end_ + 1 == history_capacity_ ? 0 : history_end_ + 1;
  if (history_size_ < history_capacity_) ++history_size_;  // else the oldest is dropped
}

std::int64_t machine_session::history() const {
  const std::int64_t kept =
      static_cast<std::int64_t>(history_size_) + (stretch_ ? executed_ - stretch_start_ : 0);
  return std::min(kept, static_cast<std::int64_t>(history_capacity_));
}

void machine_session::take_checkpoint(checkpoint& to) const {
  to.registers = registers_;
  to.executed = executed_;
  to.stores = stores_;
  to.printed = printed_;
  to.last_printed = last_printed_;
  to.cells = s_.run_stack;
  to.trace = trace_;
}

// Within a stretch, the last two checkpoints lie at least the history's length apart, so that
// the older one is at least that far back.
void machine_session::checkpoint_if_due() {
  std::array<checkpoint, 2>& c = *checkpoints_;
  const checkpoint& last = second_checkpoint_ ? c[1] : c[0];
  if (executed_ - last.executed < static_cast<std::int64_t>(history_capacity_)) return;
  if (second_checkpoint_) c[0] = c[1];
  take_checkpoint(c[1]);
  second_checkpoint_ = true;
}

// Makes the undo record of the stretch run without it: from the checkpoint at least the
// history's length back (or the stretch's start), the same instructions again with the output
// dropped, the last history_capacity_ of them recorded. They leave the machine as it was.
void machine_session::materialize() {
  if (!stretch_) return;
  stretch_ = false;
  const std::int64_t end = executed_;
  const std::int64_t keep = static_cast<std::int64_t>(history_capacity_);
  const std::array<std::int32_t, stack_size + 1> final_cells = s_.run_stack;
  const std::array<checkpoint, 2>& c = *checkpoints_;
  const checkpoint& from = second_checkpoint_ && c[1].executed <= end - keep ? c[1] : c[0];
  // Entries older than the stretch are reached only through all of it.
  if (from.executed != stretch_start_ || end - from.executed > keep) history_size_ = 0;
  registers_ = from.registers;
  s_.base_address = registers_.base_address;
  executed_ = from.executed;
  stores_ = from.stores;
  printed_ = from.printed;
  last_printed_ = from.last_printed;
  s_.run_stack = from.cells;
  trace_ = from.trace;
  const bool was_dropping = s_.out.drop_for_now();
  const std::int64_t record_from = std::max(from.executed, end - keep);
  while (executed_ < record_from) {
    std::int64_t budget = record_from - executed_;
    const std::int64_t before = budget;
    run_fast(s_, decoded_, registers_, &budget, this);
    executed_ += before - budget;
    if (executed_ < record_from) one(false);  // at a stop, a handover, or the budget's end
  }
  while (executed_ < end) one(true);
  s_.out.stop_dropping(was_dropping);
  // A failed run's last instruction wrote cells before it failed; they stay as they were.
  s_.run_stack = final_cells;
}

void machine_session::restore_cells(const undo_entry& e) {
  if (e.cell < 0 || bits(e.program_address) > code_max) return;
  const instruction& code = s_.code_store[static_cast<std::size_t>(e.program_address)];
  for (std::int32_t i = 0; i < cells_written(code); ++i) {
    const std::int32_t c = plus(e.cell, i);
    if (in_stack(c))
      s_.run_stack[static_cast<std::size_t>(c)] = e.held[static_cast<std::size_t>(i)];
  }
}

void machine_session::undo(const undo_entry& e) {
  const instruction& code = s_.code_store[static_cast<std::size_t>(e.program_address)];
  if (code.operation == fct::STO) {
    --stores_;
    if (stores_ >= static_cast<std::int64_t>(trace_capacity)) {
      trace_[static_cast<std::size_t>(stores_ % trace_capacity)] = unpacked(e.held[1], e.held[2]);
    }
  } else if (prints_value(code)) {
    --printed_;
    last_printed_ = unpacked(e.held[1], e.held[2]);
  }
  restore_cells(e);
  registers_ = {e.program_address, e.base_address, e.stack_top};
  s_.base_address = registers_.base_address;
  --executed_;
}

const undo_entry& machine_session::last_entry() const {
  return history_[(history_end_ == 0 ? history_capacity_ : history_end_) - 1];
}

// An ended or failed run taken back to the state before its last step: the machine is ready
// again, and the program's output goes on (what the end or failure wrote is left behind).
bool machine_session::resume() {
  if (state_ == session_state::READY) return false;
  if (state_ == session_state::FAILED) {
    restore_cells(failed_);
    s_.failure = {};
  } else if (!undo_last()) {
    return true;
  }
  state_ = session_state::READY;
  s_.out.program_output_begins();
  return true;
}

bool machine_session::undo_last() {
  materialize();
  if (history_size_ == 0) return false;
  undo(last_entry());
  history_end_ = (history_end_ == 0 ? history_capacity_ : history_end_) - 1;
  --history_size_;
  return true;
}

session_result machine_session::back() {
  if (state_ == session_state::ENDED && history() == 0) return {session_stop::REFUSED, 0};
  if (state_ == session_state::FAILED) {
    resume();
    return {session_stop::DONE, 0};
  }
  if (state_ == session_state::ENDED) {
    resume();
    return {session_stop::DONE, 1};
  }
  if (!undo_last()) return {session_stop::REFUSED, 0};
  return {session_stop::DONE, 1};
}

session_result machine_session::back_over() {
  materialize();
  if (state_ != session_state::READY || history_size_ == 0) return back();
  const machine_registers now = registers_;
  const undo_entry& last = last_entry();
  const instruction& previous = s_.code_store[static_cast<std::size_t>(last.program_address)];
  const std::int32_t call_at = plus(now.program_address, -1);
  // Right after a return into this frame, to the instruction after the CAL that made the call.
  const bool returned = previous.operation == fct::OPR &&
                        previous.argument == argument_of(opr::RET) && bits(call_at) <= code_max &&
                        s_.code_store[static_cast<std::size_t>(call_at)].operation == fct::CAL &&
                        last.base_address != now.base_address;
  if (!returned) return back();
  session_result result{session_stop::DONE, 0};
  while (undo_last()) {
    ++result.executed;
    const machine_registers& r = registers_;
    // Frames above this one lie higher in the stack: the first state back in this frame is the
    // one before the CAL.
    if (r.base_address == now.base_address && r.program_address == call_at) return result;
    if (breakpoint(r.program_address)) {
      result.stop = session_stop::BREAKPOINT;
      return result;
    }
  }
  result.stop = session_stop::OLDEST;
  return result;
}

session_result machine_session::back_to_store(std::int32_t cell) {
  materialize();
  // Counted from the newest entry: the last STO into the cell kept.
  std::size_t found = 0;
  std::size_t at = history_end_;
  for (std::size_t k = 1; k <= history_size_ && found == 0; ++k) {
    at = (at == 0 ? history_capacity_ : at) - 1;
    const undo_entry& e = history_[at];
    if (e.cell == cell &&
        s_.code_store[static_cast<std::size_t>(e.program_address)].operation == fct::STO) {
      found = k;
    }
  }
  if (found == 0) return {session_stop::REFUSED, 0};
  session_result result{session_stop::DONE, 0};
  if (state_ == session_state::FAILED) resume();
  if (state_ == session_state::ENDED) {
    resume();
    ++result.executed;
    --found;
  }
  for (; found > 0 && undo_last(); --found) ++result.executed;
  return result;
}

session_result machine_session::step() {
  if (state_ != session_state::READY) return {session_stop::REFUSED, 0};
  // After a run whose record is not made yet, a step joins its stretch: a step stays cheap, and
  // the record is made when going back.
  const step_outcome outcome = one(!stretch_);
  if (stretch_) checkpoint_if_due();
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
  if (history_capacity_ > 0 && !stretch_) {
    stretch_ = true;
    stretch_start_ = executed_;
    second_checkpoint_ = false;
    take_checkpoint((*checkpoints_)[0]);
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
    if (history_capacity_ > 0) checkpoint_if_due();
    if (!at_stop) {
      // A stretch between two checkpoints is at most the history's length.
      std::int64_t budget = limit - result.executed;
      if (history_capacity_ > 0)
        budget = std::min(budget, static_cast<std::int64_t>(history_capacity_));
      const std::int64_t before = budget;
      const fast_stop fast = run_fast(s_, decoded_, registers_, &budget, this);
      result.executed += before - budget;
      executed_ += before - budget;
      if (fast == fast_stop::ENDED) return finish(result, step_outcome::ENDED);
      if (fast == fast_stop::STOPPED) continue;
      if (result.executed >= limit) break;
      // The budget's end can come right at a stop, which the loop's top then finds.
      if (fast == fast_stop::BUDGET && budget != before) continue;
    }
    // An instruction at a stop, one that may fail, or one of the last few of the budget.
    const step_outcome outcome = one(false);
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
