// The run of a whole program: it starts the machine and chooses the tier that runs the code
// (machine code, the whole-run loop, or the one-instruction machine for what they hand over).
#include "machine/machine.h"

#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "machine/fast_loop.h"
#include "machine/native/native.h"

namespace pl0 {
namespace {

// The instructions whose lines the listener is told of: the STOs it watches, and every other
// instruction that prints.
void mark_watched(const compiler_state& s, const store_listener& listener, code_marks& to) {
  const bool every = listener.watches_every_store();
  for (std::int32_t i = 0; i < s.code_index && i <= code_max; ++i) {
    const instruction& code = s.code_store[static_cast<std::size_t>(i)];
    to[static_cast<std::size_t>(i)] =
        code.operation == fct::STO ? every || listener.watches(i) : prints_value(code);
  }
}

// The listener for the instruction at `at`: none for one whose line it does not watch.
store_listener* told(const code_marks& watched, store_listener* listener, std::int32_t at) {
  return at >= 0 && at <= code_max && watched[static_cast<std::size_t>(at)] ? listener : nullptr;
}

fast_stop native_stop(native::native_stop stop) {
  switch (stop) {
    case native::native_stop::ENDED:
      return fast_stop::ENDED;
    case native::native_stop::FAILED:
      return fast_stop::FAILED;
    default:
      return fast_stop::HANDOVER;
  }
}

}  // namespace

void start_machine(compiler_state& s) {
  s.out.write("START PL/0\n");
  s.out.flush_or_stop();
  s.out.program_output_begins();
  s.stopped_at = -1;
  // A variable read before its first store yields 0, not what an earlier run left behind.
  s.run_stack.fill(0);
  s.base_address = 1;
  s.failure = {};
  s.one_instruction_runs = 0;
}

void interpret(compiler_state& s, store_listener* listener) {
  guarded(s, "interpret", [&] {
    start_machine(s);
    machine_registers r;
    // The stores a listener watches stop the fast tiers and run on execute_one, which tells it;
    // the fast tiers tell no one, and without a listener nothing stops them. A listener of every
    // store is told of each by the whole-run loop itself instead: where stores are frequent,
    // handing each over from machine code costs more than the machine code saves.
    code_marks watched;
    if (listener != nullptr) mark_watched(s, *listener, watched);
    const bool every_store = listener != nullptr && listener->watches_every_store();
    const code_marks* const handed_over = listener != nullptr && !every_store ? &watched : nullptr;
    store_listener* const in_loop = every_store ? listener : nullptr;
    decoded_code code;
    decode_store(s, s.fuse_sequences, handed_over, code);
    std::int64_t* const budget = s.instruction_budget >= 0 ? &s.instruction_budget : nullptr;
    // Machine code when it can be made; single steps (no fusing) always run on the interpreter,
    // and so does a run whose every line is to show as it is printed (on a terminal).
    native::machine_code translated;
    s.ran_native = s.fuse_sequences && !every_store && s.tier != machine_tier::INTERPRETER &&
                   !s.out.line_mode() &&
                   translated.translate(s, budget != nullptr,
                                        s.tier == machine_tier::NATIVE_REFUSED, handed_over);
    // As in the whole-run loop, an instruction handed over runs from within the machine code
    // when no listener decides what it is told and no budget counts it.
    const bool step_in_code = listener == nullptr && budget == nullptr;
    for (;;) {
      const fast_stop stop = s.ran_native ? native_stop(translated.run(s, r, budget, step_in_code))
                                          : run_fast(s, code, r, budget, in_loop);
      if (stop == fast_stop::ENDED) break;
      if (stop == fast_stop::FAILED) {  // on execute_one, within the loop
        s.out.program_output_ends();
        fail_check();
      }
      // An instruction that may fail, a watched store, or the last few of a budget, one at a
      // time.
      if (budget != nullptr && (*budget)-- <= 0) {
        s.stopped_at = r.program_address;
        throw early_exit{exit_kind::BUDGET_SPENT};
      }
      const step_outcome outcome = execute_one(s, r, told(watched, listener, r.program_address));
      if (outcome == step_outcome::FAILED) {
        s.out.program_output_ends();
        fail_check();
      }
      if (outcome == step_outcome::ENDED) break;
    }
    s.out.program_output_ends();
    s.out.write(" END PL/0\n");
  });
}

}  // namespace pl0
