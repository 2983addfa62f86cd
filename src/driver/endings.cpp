/*
 * Puts endings and failure causes into words by writing a table row's text around an optional
 * number.
 */
#include "driver/endings.h"

#include "compiler/code.h"
#include "driver/compiler_state.h"
#include "driver/output_sink.h"

namespace pl0 {

// The table spells the limit as a literal, so changing stack_size alone stops the build here.
static_assert(cause_table[static_cast<std::size_t>(machine_cause::STACK_INDEX)].note_above ==
              stack_size);

void write_failure_cause(const machine_failure& failure, output_sink& to) {
  const cause_info& c = cause_of(failure.cause);
  to.write(c.before);
  if (c.index_shown) to.number(failure.index, 0);
  to.write(c.after);
  // For a stack cell, index 501 gets the note; a negative index is outside too but gets none.
  if (!c.note.empty() && failure.index > c.note_above) to.write(c.note);
}

bool write_ending_sentence(run_ending ending, std::int32_t nesting_bound, output_sink& to) {
  const ending_info& e = ending_of(ending);
  if (e.before.empty()) return false;
  to.write(e.before);
  if (e.number == ending_number::CODE_LIMIT) to.number(code_max + 1, 0);
  if (e.number == ending_number::NESTING_BOUND) to.number(nesting_bound, 0);
  to.write(e.after);
  return true;
}

}  // namespace pl0
