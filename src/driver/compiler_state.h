// Everything one run of the compiler and machine works on: tables, counters and files.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/code.h"
#include "compiler/identifier_table.h"
#include "driver/output_sink.h"
#include "driver/run_observer.h"
#include "driver/run_records.h"
#include "lexer/errors.h"
#include "lexer/hints.h"
#include "lexer/source_reader.h"
#include "lexer/symbols.h"

namespace pl0 {

class compile_listener;

constexpr std::int32_t stack_size = 500;

// What runs the code: machine code translated from it where that can be made, else the
// interpreter; or the interpreter alone; or machine code whose executable memory is refused,
// for tests of that fallback.
enum class machine_tier : std::uint8_t { NATIVE, INTERPRETER, NATIVE_REFUSED };
// Statements and expressions active at once; deeper nesting ends the run. A build whose stack is
// smaller than the native one (the WebAssembly build) sets a lower bound.
#ifndef PL0_MAX_NESTING
#define PL0_MAX_NESTING 10000
#endif
constexpr std::int32_t max_nesting = PL0_MAX_NESTING;

struct compiler_state {
  explicit compiler_state(output_sink& standard_output) : out(standard_output) {}
  compiler_state(const compiler_state&) = delete;
  compiler_state& operator=(const compiler_state&) = delete;

  output_sink& out;

  char current_char = ' ';
  symbol current_symbol = symbol::NUL;
  ident_name current_ident{};
  std::int32_t current_number = 0;
  std::array<char, line_max + 2> line_buffer{};
  std::int32_t line_length = 0;
  std::int32_t char_count = 0;
  ident_name ident_buffer{};
  std::int32_t error_count = 0;
  // Where the current symbol is in the text, and where the chunk before this one ended.
  source_span symbol_span{};
  // Where the symbol before the current one is: the last one a construct consumed.
  source_span previous_span{};
  std::int64_t previous_chunk_end = 0;
  // Every error reported, the one that ends the run included.
  std::array<compile_error, error_limit + 1> errors{};
  // The last word scanned (current_ident): where it is and how it was spelt in full.
  source_span ident_span{};
  name_spelling ident_spelling{};
  hint_list hints;

  std::int32_t code_index = 0;
  std::array<instruction, code_max + 1> code_store{};
  std::array<code_origin, code_max + 1> code_origins{};
  // The place of the construct that made each instruction: the operator of an arithmetic or
  // comparison OPR, the "odd" of OPR 6, the name of a LOD, STO or CAL, the number or constant
  // name of a LIT, the keyword of a jump (the procedure's "procedure" for its entry jump and
  // ING; for the main block, the symbol current then), the last symbol of the body (its "end")
  // for a return.
  std::array<source_span, code_max + 1> code_constructs{};
  std::int32_t block_code_start = 0;
  std::int32_t current_block = 0;  // table index of the block being compiled

  std::array<zaznam, table_max + 1> identifier_table{};
  // Names declared inside a procedure whose body is finished; they stay listed but are no
  // longer found, so a procedure's locals cannot be reached from outside it.
  std::array<bool, table_max + 1> entry_hidden{};
  // The block (its table index) that declares each entry.
  std::array<std::int32_t, table_max + 1> entry_block{};
  // Where each entry was declared and how its name was spelt there, for the hints.
  std::array<source_span, table_max + 1> entry_span{};
  std::array<name_spelling, table_max + 1> entry_spelling{};
  // Entries already named in a NINE_CHARACTERS hint.
  std::array<bool, table_max + 1> entry_hinted{};
  std::int32_t last_entry = 0;

  std::array<ident_name, reserved_word_count> reserved_words{};
  std::array<symbol, reserved_word_count> reserved_symbols{};
  std::array<symbol, 256> char_symbols{};
  std::array<std::array<char, 5>, fct_count> mnemonics{};
  symbol_set decl_begin_symbols{};
  symbol_set stat_begin_symbols{};
  symbol_set factor_begin_symbols{};

  std::array<std::int32_t, stack_size + 1> run_stack{};
  std::int32_t base_address = 0;

  run_ending ending = run_ending::NOT_ENDED;
  // A file of the run could not be opened, read or written, once or after the run had its
  // ending: the run's status is 1 and its ending FILE_FAILED, set once the observer has seen
  // how far the run came.
  bool file_failed = false;
  machine_failure failure{};

  std::int32_t nesting_depth = 0;
  // The deepest nesting this run accepts: max_nesting, or less when the run's stack is too small
  // for that many.
  std::int32_t nesting_bound = max_nesting;
  // Where a watched compile hands its events (compile_program_watched); unused otherwise.
  compile_listener* listener = nullptr;
  // Instructions the machine may still execute; negative means no limit. A test harness sets
  // one, and so does the console's step limit.
  std::int64_t instruction_budget = -1;
  // The instruction that a spent budget left unexecuted; -1 when the budget did not stop the run.
  std::int32_t stopped_at = -1;
  // The machine runs common instruction sequences as one step; tests turn this off to compare
  // against executing every instruction on its own.
  bool fuse_sequences = true;
  // Where the line of every executed instruction goes; none when nullptr.
  output_sink* trace = nullptr;
  // The face over the core that may run the code its own way; none when nullptr.
  run_observer* observer = nullptr;
  machine_tier tier = machine_tier::NATIVE;
  // Whether the last run of the machine ran translated machine code.
  bool ran_native = false;
  // Instructions the last run (or session) executed on the one-instruction machine, execute_one:
  // those handed over by the faster tiers, and every single step.
  std::int64_t one_instruction_runs = 0;

  source_reader source_file;
  output_sink listing_file{-1};
};

// Counts one statement or expression activation for as long as it lives.
class nesting_guard {
 public:
  explicit nesting_guard(compiler_state& s) : s_(s) {
    if (++s_.nesting_depth > s_.nesting_bound) throw early_exit{exit_kind::EXIT_NESTING};
  }
  ~nesting_guard() { --s_.nesting_depth; }
  nesting_guard(const nesting_guard&) = delete;
  nesting_guard& operator=(const nesting_guard&) = delete;

 private:
  compiler_state& s_;
};

}  // namespace pl0
