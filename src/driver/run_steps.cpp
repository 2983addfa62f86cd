#include "driver/run_steps.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>

#include "compiler/listing_file.h"
#include "compiler/parser.h"
#include "lexer/errors.h"
#include "lexer/scanner.h"
#include "machine/machine.h"

namespace pl0 {

void report_failed_check(compiler_state& s, const char* procedure, bool with_line_end) {
  s.out.write("c_e na konci ");
  s.out.write(procedure);
  if (with_line_end) s.out.line_end();
}

namespace {

// The compiler recurses once per nested statement or parenthesis, up to max_nesting deep, which
// takes about 5 MiB of stack (14 MiB in a sanitizer build). The run's thread asks for a wide
// margin over that and settles for less where the address space is limited.
constexpr std::size_t run_stack_bytes[] = {std::size_t{256} << 20, std::size_t{64} << 20,
                                           std::size_t{32} << 20};

struct deep_job {
  void (*fn)(void*);
  void* argument;
};

void* deep_job_thread(void* job) {
  auto* j = static_cast<deep_job*>(job);
  j->fn(j->argument);
  return nullptr;
}

}  // namespace

void begin_run(compiler_state& s) {
  fill_reserved_words(s);
  s.mnemonics = mnemonic_table;
  for (zaznam& z : s.identifier_table) z.kind = ident_kind::OVARIABLE;
  s.out.write("Zadej jmeno souboru obsahujiciho zdrojovy text: \n");
}

void driver_check_failed(compiler_state& s) {
  s.out.write("c_e na imp. miste osetreni");
  s.ending = run_ending::CHECK_FAILED;
}

void prepare_compile(compiler_state& s) {
  fill_char_symbols(s);
  fill_begin_sets(s);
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

bool compile_program(compiler_state& s) {
  try {
    getsym(s);
    symbol_set program_follow_set;
    nuluj(s, program_follow_set);
    sjednot(s, program_follow_set, s.decl_begin_symbols);
    sjednot(s, program_follow_set, s.stat_begin_symbols);
    program_follow_set.add(symbol::PERIOD);
    block(s, 0, 0, program_follow_set, nullptr);
    s.out.write("Compiled\n");
    if (s.current_symbol != symbol::PERIOD) error(s, 9);
    listgencode(s);
    listtabsym(s);
    // The listing is complete: let it reach the file now, ended as closing ends it, in case the
    // program then runs until it is stopped. A failure is reported when the file is closed.
    s.listing_file.close_text();
    return true;
  } catch (const early_exit& e) {
    end_early(s, e);
    return false;
  }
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
    if (s.observer == nullptr || !s.observer->run_code(s)) interpret(s);
    s.ending =
        s.failure.cause == machine_cause::NONE ? run_ending::RAN : run_ending::RUNTIME_FAILURE;
  } catch (const early_exit& e) {
    end_early(s, e);
  }
}

void on_deep_stack(void (*fn)(void*), void* argument) {
  deep_job job{fn, argument};
  for (const std::size_t bytes : run_stack_bytes) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) break;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
                         pthread_create(&thread, &attributes, deep_job_thread, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (started) {
      pthread_join(thread, nullptr);
      return;
    }
  }
  // No thread could be made: run here, after letting this thread's stack grow as far as the
  // deepest nesting needs.
  rlimit stack;
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
      stack.rlim_cur < run_stack_bytes[1]) {
    stack.rlim_cur = stack.rlim_max == RLIM_INFINITY
                         ? run_stack_bytes[1]
                         : std::min<rlim_t>(stack.rlim_max, run_stack_bytes[1]);
    setrlimit(RLIMIT_STACK, &stack);
  }
  fn(argument);
}

}  // namespace pl0
