#include "console/trace.h"

#include <memory>

#include "compiler/code.h"
#include "console/explain.h"
#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "machine/session.h"

namespace pl0 {
namespace {

void write_fields(compiler_state& s, output_sink& to, std::int32_t at) {
  if (at >= 0 && at <= code_max) {
    write_instruction(s, to, at, 5);
  } else {
    to.number(at, 5);
  }
}

void write_after(compiler_state& s, output_sink& to, const machine_registers& r) {
  to.write("  P=");
  to.number(r.program_address, 3);
  to.write(" B=");
  to.number(r.base_address, 3);
  to.write(" T=");
  to.number(r.stack_top, 3);
  to.write(" top=");
  if (r.stack_top >= 0 && r.stack_top <= stack_size) {
    to.number(s.run_stack[static_cast<std::size_t>(r.stack_top)], 11);
  } else {
    to.write("          -");
  }
}

}  // namespace

void trace_program(compiler_state& s, store_listener* listener) {
  output_sink& to = *s.trace;
  // The session is large (it keeps the last stores); it is made once, before the run starts. A
  // trace never goes back: it keeps no history.
  const auto machine = std::make_unique<machine_session>(s, 0);
  while (machine->state() == session_state::READY) {
    // A trace that cannot be written stops the run, as standard output does.
    if (to.failure() != 0) throw early_exit{exit_kind::WRITE_FAILED};
    const std::int32_t at = machine->registers().program_address;
    if (s.instruction_budget >= 0 && s.instruction_budget-- <= 0) {
      s.stopped_at = at;
      throw early_exit{exit_kind::BUDGET_SPENT};
    }
    const std::int64_t stores = machine->stores();
    const std::int64_t printed = machine->printed();
    const session_result r = machine->step();
    // One step makes one store or one other printed line at most: the last one.
    if (listener != nullptr && machine->stores() != stores) {
      const store_event e = machine->store(machine->stores_kept() - 1);
      listener->stored(e.code_index, e.cell, e.value);
    }
    if (listener != nullptr && machine->printed() != printed) {
      const store_event e = machine->last_printed();
      listener->printed(e.code_index, e.value);
    }
    write_fields(s, to, at);
    if (r.stop == session_stop::FAILED) {
      to.write("  failed: ");
      write_failure_cause(s.failure, to);
    } else {
      write_after(s, to, machine->registers());
    }
    to.line_end();
  }
}

}  // namespace pl0
