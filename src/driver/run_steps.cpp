#include "driver/run_steps.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>

#include "compiler/compile_events.h"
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

// The run's thread asks for a wide margin first and settles for less, halving, where the address
// space is limited; the nesting bound then follows from the stack obtained.
constexpr std::size_t largest_stack_bytes = std::size_t{256} << 20;
constexpr std::size_t smallest_stack_bytes = std::size_t{256} << 10;
// Without a thread, this thread's stack is counted as this much at most when it has no limit.
constexpr std::size_t assumed_stack_bytes = std::size_t{8} << 20;

struct deep_job {
  void (*fn)(void*, std::int32_t);
  void* argument;
  std::int32_t nesting_bound;
};

void* deep_job_thread(void* job) {
  auto* j = static_cast<deep_job*>(job);
  j->fn(j->argument, j->nesting_bound);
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
    if (s.current_symbol != symbol::PERIOD) error<listened>(s, 9);
    if constexpr (listened) tell_ended(s);
    listgencode(s);
    listtabsym(s);
    // The listing is complete: let it reach the file now, ended as closing ends it, in case the
    // program then runs until it is stopped. A failure is reported when the file is closed.
    s.listing_file.close_text();
    return true;
  } catch (const early_exit& e) {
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
    if (s.observer == nullptr || !s.observer->run_code(s)) interpret(s);
    s.ending =
        s.failure.cause == machine_cause::NONE ? run_ending::RAN : run_ending::RUNTIME_FAILURE;
  } catch (const early_exit& e) {
    end_early(s, e);
  }
}

std::int32_t nesting_bound_for(std::size_t stack_bytes) {
  const std::size_t usable =
      stack_bytes > stack_reserve_bytes ? stack_bytes - stack_reserve_bytes : 0;
  return static_cast<std::int32_t>(
      std::min<std::size_t>(static_cast<std::size_t>(max_nesting), usable / nesting_level_bytes));
}

void on_deep_stack(void (*fn)(void*, std::int32_t), void* argument) {
  deep_job job{fn, argument, max_nesting};
  for (std::size_t bytes = largest_stack_bytes; bytes >= smallest_stack_bytes; bytes /= 2) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) break;
    pthread_t thread;
    job.nesting_bound = nesting_bound_for(bytes);
    const bool started = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
                         pthread_create(&thread, &attributes, deep_job_thread, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (started) {
      pthread_join(thread, nullptr);
      return;
    }
  }
  // No thread could be made: run here, after letting this thread's stack grow as far as it may
  // up to what the deepest nesting needs, and bound the nesting by what it then is.
#ifdef __EMSCRIPTEN__
  // The web build's max_nesting is chosen for the browser's own stack.
  fn(argument, max_nesting);
  return;
#endif
  const std::size_t wanted = nesting_level_bytes * max_nesting + stack_reserve_bytes;
  rlimit stack;
  std::size_t have = assumed_stack_bytes;
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
    if (stack.rlim_cur < wanted) {
      stack.rlim_cur =
          stack.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(stack.rlim_max, wanted);
      setrlimit(RLIMIT_STACK, &stack);
      getrlimit(RLIMIT_STACK, &stack);
    }
    have = std::min<std::size_t>(assumed_stack_bytes, stack.rlim_cur);
  }
  fn(argument, nesting_bound_for(have));
}

}  // namespace pl0
