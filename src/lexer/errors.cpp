/*
 * Reports compile errors and brings the parser back to a symbol it can go on from. error prints a
 * marker, then records and counts the error; test calls it only when the current symbol is
 * unexpected, and then scans ahead. Both can leave by an early_exit instead of returning.
 */
#include "lexer/errors.h"

#include "compiler/compile_events.h"
#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "lexer/scanner.h"

namespace pl0 {

namespace {

template <bool listened>
void error_body(compiler_state& s, std::int32_t n) {
  guarded(s, "error", [&] {
    s.out.write("****");
    // char_count is already one past the current character: at 7, six blanks follow the asterisks.
    if (s.char_count >= 2) s.out.blanks(s.char_count - 1);
    s.out.number(n, 2);
    s.out.line_end();
    // Stored before the count goes up, so the 31st error is still recorded, at index 30, before
    // the throw.
    checked(s.errors, s.error_count) = {n, s.symbol_span};
    if constexpr (listened) tell_error(s, n);
    ++s.error_count;
    if (s.error_count > error_limit) throw early_exit{exit_kind::EXIT_0};
  });
}

}  // namespace

template <bool listened>
void error(compiler_state& s, std::int32_t n) {
  error_body<listened>(s, n);
}

namespace {

template <bool listened>
void test_body(compiler_state& s, const symbol_set& expected, const symbol_set& stop,
               std::int32_t n) {
  const parse_scope<listened> scope(s, parse_procedure::TEST, &expected, &stop);
  guarded(s, "test", [&] {
    if (expected.has(s.current_symbol)) return;
    error<listened>(s, n);
    symbol_set recovery;
    nuluj(s, recovery);
    sjednot(s, recovery, expected);
    sjednot(s, recovery, stop);
    skip_record<listened> skipped(s, parse_procedure::TEST, expected, &stop);
    // The end of the text also stops this loop, because getch then throws EXIT_2.
    while (!recovery.has(s.current_symbol)) {
      skipped.skipping();
      getsym<listened>(s);
    }
  });
}

}  // namespace

template <bool listened>
void test(compiler_state& s, const symbol_set& expected, const symbol_set& stop, std::int32_t n) {
  test_body<listened>(s, expected, stop, n);
}

template void error<false>(compiler_state& s, std::int32_t n);
template void error<true>(compiler_state& s, std::int32_t n);
template void test<false>(compiler_state& s, const symbol_set& expected, const symbol_set& stop,
                          std::int32_t n);
template void test<true>(compiler_state& s, const symbol_set& expected, const symbol_set& stop,
                         std::int32_t n);

}  // namespace pl0
