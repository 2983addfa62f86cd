#include "compiler/code.h"

#include "driver/compiler_state.h"
#include "driver/failure.h"

namespace pl0 {

void gen(compiler_state& s, fct operation, std::int32_t level_difference, std::int32_t argument) {
  guarded(s, "gen", [&] {
    if (s.code_index > code_max) throw early_exit{exit_kind::EXIT_1};
    checked(s.code_store, s.code_index) = instruction{operation, level_difference, argument};
    ++s.code_index;
  });
}

void listcode(compiler_state& s) {
  guarded(s, "listcode", [&] {
    const std::int32_t last = s.code_index - 1;
    for (std::int32_t i = s.block_code_start; i <= last; ++i) {
      const instruction& code = checked(s.code_store, i);
      const auto& name = checked(s.mnemonics, static_cast<std::int32_t>(code.operation));
      s.out.number(i, 11);
      s.out.put(' ');
      s.out.write({name.data(), name.size()});
      s.out.put(' ');
      s.out.number(code.level_difference, 3);
      s.out.put(' ');
      s.out.number(code.argument, 5);
      s.out.line_end();
    }
  });
}

}  // namespace pl0
