/*
 * Takes one run through its stages: fill the tables, reset the scanner state, compile, report the
 * errors, execute. All stages work on the one compiler_state, and begin_run and prepare_compile
 * must come before compiling because the scanner reads what they fill. The later stages catch
 * early_exit themselves and hand it to end_early, so a caller learns the outcome from the returned
 * bool or from s.ending.
 */
#include "driver/run_steps.h"

#include "compiler/compile_events.h"
#include "compiler/listing_file.h"
#include "compiler/parser.h"
#include "lexer/errors.h"
#include "lexer/scanner.h"
#include "machine/machine.h"

namespace pl0 {

void begin_run(compiler_state& s) {
  fill_reserved_words(s);
  s.mnemonics = mnemonic_table;
  for (zaznam& z : s.identifier_table) z.kind = ident_kind::OVARIABLE;
  s.out.write("Zadej jmeno souboru obsahujiciho zdrojovy text: \n");
}

void prepare_compile(compiler_state& s) {
  fill_char_symbols(s);
  fill_begin_sets(s);
  // Equal char_count and line_length make the first getch read a chunk, and the blank in
  // current_char makes the first getsym ask for one.
  s.error_count = s.char_count = s.code_index = s.line_length = s.last_entry = 0;
  s.current_char = ' ';
}

void end_early(compiler_state& s, const early_exit& e) {
  switch (e.kind) {
    case exit_kind::EXIT_0:
      s.ending = run_ending::TOO_MANY_ERRORS;
      break;
    case exit_kind::EXIT_1:
      s.out.write("program too long");
      s.ending = run_ending::TOO_LONG;
      break;
    case exit_kind::EXIT_2:
      s.out.write("program incompleted");
      s.ending = run_ending::INCOMPLETE;
      break;
    case exit_kind::EXIT_NESTING:
      s.out.write("program too deeply nested");
      s.ending = run_ending::TOO_DEEP;
      break;
    case exit_kind::WRITE_FAILED:
      s.ending = run_ending::FILE_FAILED;
      break;
    case exit_kind::BUDGET_SPENT:
      s.ending = run_ending::BUDGET_SPENT;
      break;
  }
}

namespace {

template <bool listened>
bool compile(compiler_state& s) {
  try {
    getsym<listened>(s);
    symbol_set program_follow_set;
    nuluj(s, program_follow_set);
    sjednot(s, program_follow_set, s.decl_begin_symbols);
    sjednot(s, program_follow_set, s.stat_begin_symbols);
    program_follow_set.add(symbol::PERIOD);
    block<listened>(s, 0, 0, program_follow_set, nullptr);
    s.out.write("Compiled\n");
    // With 30 errors already counted, a missing period throws here, so the listing below is not
    // written although "Compiled" was.
    if (s.current_symbol != symbol::PERIOD) error<listened>(s, 9);
    if constexpr (listened) tell_ended(s);
    listgencode(s);
    listtabsym(s);
    // The listing is complete: let it reach the file now, ended as closing ends it, in case the
    // program then runs until it is stopped. A failure is reported when the file is closed.
    s.listing_file.close_text();
    return true;
  } catch (const early_exit& e) {
    // The ending is recorded first, so that s.ending is already set when the listener is told.
    end_early(s, e);
    if constexpr (listened) tell_ended(s);
    return false;
  }
}

}  // namespace

bool compile_program(compiler_state& s) {
  return compile<false>(s);
}

bool compile_program_watched(compiler_state& s, compile_listener& listener) {
  s.listener = &listener;
  const bool compiled = compile<true>(s);
  // compile turns an early_exit into false, so the pointer is cleared on that path too.
  s.listener = nullptr;
  return compiled;
}

bool report_compile(compiler_state& s) {
  try {
    if (s.error_count == 0) {
      s.out.write("no error in PL/0 program\n\n");
      return true;
    }
    s.out.number(s.error_count, 2);
    s.out.write(" error(s) in PL/0 program\n");
    s.ending = run_ending::ERROR_COUNT;
  } catch (const early_exit& e) {
    end_early(s, e);
  }
  return false;
}

void run_program(compiler_state& s) {
  try {
    // An observer may execute the code itself; interpret runs only when there is none or its
    // run_code returns false.
    if (s.observer == nullptr || !s.observer->run_code(s)) interpret(s);
    s.ending =
        s.failure.cause == machine_cause::NONE ? run_ending::RAN : run_ending::RUNTIME_FAILURE;
  } catch (const early_exit& e) {
    end_early(s, e);
  }
}

}  // namespace pl0
