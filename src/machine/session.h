// The machine driven by a caller: one instruction at a time, a call stepped over as a whole, or
// runs that stop at breakpoints or after a number of instructions, and the same backwards. The
// registers live between calls; every instruction has exactly the effect it has in a whole run,
// through the same definitions (execute_one, and the whole-run loop for the stretches between
// stops of a session that keeps no history).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "driver/compiler_state.h"
#include "driver/run_records.h"
#include "machine/fast_loop.h"
#include "machine/machine.h"

namespace pl0 {

struct compiler_state;

enum class session_state : std::uint8_t {
  READY,   // the next instruction can be executed
  ENDED,   // " END PL/0" has been written
  FAILED,  // "c_e na konci interpret" has been written; failure() says why
};

enum class session_stop : std::uint8_t {
  DONE,        // the step, the step over, or the given number of instructions was executed
  BREAKPOINT,  // the next instruction is at a breakpoint
  ENDED,       // the program ended normally
  FAILED,      // the instruction at the program address failed
  REFUSED,     // nothing was done: the session had already ended, or (going back) nothing kept
               // leads back to where it was asked to go
  OLDEST,      // going back reached the oldest state kept before it got where it was going
};

// The states' and stops' names, as the page gives them.
inline constexpr std::array<std::string_view, 3> session_state_names = {"ready", "ended", "failed"};
inline constexpr std::array<std::string_view, 6> session_stop_names = {
    "done", "breakpoint", "ended", "failed", "refused", "oldest"};
static_assert(static_cast<std::size_t>(session_state::FAILED) + 1 == session_state_names.size());
static_assert(static_cast<std::size_t>(session_stop::OLDEST) + 1 == session_stop_names.size());

struct session_result {
  session_stop stop = session_stop::DONE;
  std::int64_t executed = 0;  // instructions executed by this call (going back: undone)
};

// What one instruction changed, for undoing it: the registers it started from, the cells it
// wrote (one, or the three of a CAL's links in a row) with what they held, and for a store the
// trace line it pushed out of those kept (a print: the last print it replaced). Left
// uninitialised, so that the history's storage costs nothing until it is used.
struct undo_entry {
  std::int16_t program_address;
  std::int16_t cell;  // the first cell written; -1 for none
  std::int32_t base_address;
  std::int32_t stack_top;
  std::array<std::int32_t, 3> held;
};
static_assert(code_max <= INT16_MAX && stack_size <= INT16_MAX);
static_assert(sizeof(undo_entry) == 24);

// One active frame, from the current one outward along the dynamic links.
struct frame_info {
  std::int32_t base = 0;
  std::int32_t block = 0;  // table index of the procedure running in it; 0 for the main program
  std::int32_t static_link = 0;
  std::int32_t dynamic_link = 0;
  std::int32_t return_address = 0;
};

// One trace line: the value stored, the cell it went to, the STO that stored it.
struct store_event {
  std::int32_t code_index = 0;
  std::int32_t cell = 0;
  std::int32_t value = 0;
};

class machine_session final : private store_listener {
 public:
  // The most recent trace lines kept; earlier ones are counted only.
  static constexpr std::size_t trace_capacity = 10000;
  static constexpr std::size_t frame_capacity = stack_size + 1;
  // The instructions a session keeps the undo record of, unless told otherwise: the last ones,
  // the earlier dropped.
  static constexpr std::size_t default_history = std::size_t{1} << 20;
  // Every line the machine prints is a number right-aligned in the widest number's 11 characters,
  // and a line end.
  static constexpr std::int64_t line_bytes = 12;

  // Starts the machine on the compiled code of `s`: writes "START PL/0" and sets the registers
  // up as a whole run does. Trace lines go to s.out as in a whole run. The undo record of the
  // last `history` instructions is kept in storage taken once here; with 0, none is kept and
  // runs go through the whole-run loop.
  explicit machine_session(compiler_state& s, std::size_t history = default_history);

  session_result step();
  // A CAL and everything it calls as one step (any other instruction: one step). Stops early at a
  // breakpoint, at the end, at a failure, or after `limit` instructions (DONE, with the call
  // still running).
  session_result step_over(std::int64_t limit);
  // Runs until `limit` instructions have been executed, the next instruction is at a breakpoint
  // (the one at the program address when the call starts does not count), or the run ends.
  session_result run(std::int64_t limit);

  // Going back, to exactly the state the machine had then (registers, every cell, the trace, the
  // counts and the output's length). From a failure the first step back is to the state before
  // the failing instruction, which was not executed; from the end, to the state before the last
  // instruction. The output already written stays written: output_bytes() says how much of it
  // the machine's state now accounts for.
  session_result back();
  // The mirror of step over: after a call has returned, back to the CAL that made it (stopping
  // early at a breakpoint inside the call, or at the oldest state kept); otherwise one step back.
  session_result back_over();
  // Back to the state before the last store into `cell` (the STO about to run); REFUSED, and
  // nothing changed, when no store into it is kept.
  session_result back_to_store(std::int32_t cell);
  // How many instructions back() can undo now, and the most it ever keeps.
  std::int64_t history() const;
  std::size_t history_capacity() const { return history_capacity_; }
  // Bytes the machine has printed since "START PL/0" (its stores' and prints' lines), in the
  // state it is in; the end's or failure's words come after them.
  std::int64_t output_bytes() const { return (stores_ + printed_) * line_bytes; }

  // False, and nothing changed, for an index outside the compiled code.
  bool set_breakpoint(std::int32_t index, bool on);
  void clear_breakpoints();
  bool breakpoint(std::int32_t index) const;

  session_state state() const { return state_; }
  const machine_registers& registers() const { return registers_; }
  const machine_failure& failure() const;
  std::int64_t executed() const { return executed_; }
  const std::array<std::int32_t, stack_size + 1>& cells() const;

  // Where the construct that made instruction code_index is in the source; nullptr for an index
  // outside the compiled code.
  const source_span* construct_at(std::int32_t code_index) const;

  // The active frames, the current one first; returns how many were written (at most `room`).
  std::size_t frames(frame_info* to, std::size_t room) const;

  // Trace lines written so far: their number, and the last ones kept (index 0 is the oldest
  // kept; an index past what is kept gives an empty event).
  std::int64_t stores() const { return stores_; }
  std::size_t stores_kept() const;
  store_event store(std::size_t index) const;
  // Values printed by instructions other than STO (prints_value): their number, and the last
  // one (its cell is 0).
  std::int64_t printed() const { return printed_; }
  store_event last_printed() const { return last_printed_; }

 private:
  void stored(std::int32_t code_index, std::int32_t cell, std::int32_t value) override;
  void printed(std::int32_t code_index, std::int32_t value) override;
  session_result finish(session_result result, step_outcome outcome);
  step_outcome one(bool record);
  void materialize();
  void push(const undo_entry& e);
  void run_unrecorded(std::int64_t to);
  undo_entry before_one() const;
  void undo(const undo_entry& e);
  void restore_cells(const undo_entry& e);
  bool resume();
  bool undo_last();
  const undo_entry& last_entry() const;
  session_result run_until(std::int64_t limit, bool stop_at_breakpoints,
                           const machine_registers* returned_to);
  std::int32_t block_at(std::int32_t code_index) const;

  compiler_state& s_;
  machine_registers registers_;
  session_state state_ = session_state::READY;
  std::int64_t executed_ = 0;
  code_marks breakpoints_;
  decoded_code decoded_;
  code_marks decoded_stops_;
  std::int64_t stores_ = 0;
  std::int64_t printed_ = 0;
  store_event last_printed_;
  std::array<store_event, trace_capacity> trace_;
  // The undo record: a ring of history_capacity_ entries, the newest at history_end_ - 1.
  std::size_t history_capacity_ = 0;
  std::unique_ptr<undo_entry[]> history_;
  std::size_t history_end_ = 0;
  std::size_t history_size_ = 0;
  undo_entry failed_{};  // what the failing instruction wrote before it failed
  // Runs go through the whole-run loop and keep no undo record as they go: the stretch they
  // executed (and the steps after it) is run again from a checkpoint, the output dropped, when
  // its record is wanted.
  // Checkpoints are taken where a stretch begins and every history_capacity_ instructions on,
  // the last two kept, so that one is never more than twice the history away.
  // Filled where it is taken (left uninitialised before, as the history is).
  struct checkpoint {
    machine_registers registers;
    std::int64_t executed;
    std::int64_t stores;
    std::int64_t printed;
    store_event last_printed;
    std::array<std::int32_t, stack_size + 1> cells;
    std::array<store_event, trace_capacity> trace;
  };
  std::unique_ptr<std::array<checkpoint, 2>> checkpoints_;
  void take_checkpoint(checkpoint& to) const;
  void checkpoint_if_due();
  bool stretch_ = false;  // the instructions since stretch_start_ are not recorded yet
  std::int64_t stretch_start_ = 0;
  bool second_checkpoint_ = false;
};

}  // namespace pl0
