/*
 * Appends instructions to the code store, completes forward jumps and prints a block's code. gen
 * fills three parallel arrays at the same index, with the instruction, its origin and its
 * construct; code_index is both their count and the next free index. fix_jump_here and note_entry
 * alter what gen stored earlier, so they must follow it. listcode starts at block_code_start,
 * which the block parser sets.
 */
#include "compiler/code.h"

#include "compiler/compile_events.h"
#include "driver/compiler_state.h"
#include "driver/failure.h"

namespace pl0 {

namespace {

template <bool listened>
void gen_body(compiler_state& s, fct operation, std::int32_t level_difference,
              std::int32_t argument, const source_span& construct) {
  guarded(s, "gen", [&] {
    // Indexes run from 0 to code_max: at 200 the 201st instruction still fits, at 201 compilation
    // ends.
    if (s.code_index > code_max) throw early_exit{exit_kind::EXIT_1};
    checked(s.code_store, s.code_index) = instruction{operation, level_difference, argument};
    // The entry stays -1 unless note_entry fills it in.
    checked(s.code_origins, s.code_index) = {s.symbol_span, s.current_block, -1};
    checked(s.code_constructs, s.code_index) = construct;
    ++s.code_index;
    if constexpr (listened) tell_emitted(s, s.code_index - 1);
  });
}

}  // namespace

template <bool listened>
void gen(compiler_state& s, fct operation, std::int32_t level_difference, std::int32_t argument,
         const source_span& construct) {
  gen_body<listened>(s, operation, level_difference, argument, construct);
}

template void gen<false>(compiler_state& s, fct operation, std::int32_t level_difference,
                         std::int32_t argument, const source_span& construct);
template void gen<true>(compiler_state& s, fct operation, std::int32_t level_difference,
                        std::int32_t argument, const source_span& construct);

template <bool listened>
void fix_jump_here(compiler_state& s, std::int32_t jump) {
  checked(s.code_store, jump).argument = s.code_index;
  if constexpr (listened) tell_fixed(s, jump);
}

template void fix_jump_here<false>(compiler_state& s, std::int32_t jump);
template void fix_jump_here<true>(compiler_state& s, std::int32_t jump);

void note_entry(compiler_state& s, std::int32_t entry) {
  // Keeps the unchecked index below within 0 to code_max; with no code yet, nothing is recorded.
  if (s.code_index > 0 && s.code_index <= code_max + 1)
    s.code_origins[s.code_index - 1].entry = entry;
}

void write_instruction(compiler_state& s, output_sink& to, std::int32_t i, int index_width) {
  const instruction& code = checked(s.code_store, i);
  const auto& name = checked(s.mnemonics, static_cast<std::int32_t>(code.operation));
  to.number(i, index_width);
  to.put(' ');
  // The name is a character array without a terminator, so its length is passed along.
  to.write({name.data(), name.size()});
  to.put(' ');
  to.number(code.level_difference, 3);
  to.put(' ');
  to.number(code.argument, 5);
}

void listcode(compiler_state& s) {
  guarded(s, "listcode", [&] {
    const std::int32_t last = s.code_index - 1;
    for (std::int32_t i = s.block_code_start; i <= last; ++i) {
      write_instruction(s, s.out, i, 11);
      s.out.line_end();
    }
  });
}

}  // namespace pl0
