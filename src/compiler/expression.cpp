/*
 * Translates conditions and arithmetic into stack code while parsing, with operands emitted before
 * their operator. Control runs from condition to expression to term to factor, and back from
 * factor to expression for a parenthesis, so the depth of the call decides how tightly an operator
 * binds. Each procedure starts with the construct's first symbol current and leaves the first
 * symbol it did not consume. Each one that loops on or expects certain symbols adds them to the
 * follow set it hands down, so that recovery deeper down stops where the caller can go on.
 */
#include "compiler/code.h"
#include "compiler/compile_events.h"
#include "compiler/identifier_table.h"
#include "compiler/parser.h"
#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "lexer/errors.h"
#include "lexer/scanner.h"

namespace pl0 {
namespace {

// Looks the name up and emits the instruction that loads its value. An unknown name or a procedure
// emits no operand, only an error, but the name is consumed in every case, so the loop in
// factor_body moves on.
template <bool listened>
void identifier_factor(compiler_state& s, std::int32_t table_index, std::int32_t level) {
  const std::int32_t i = position<listened>(s, s.current_ident, table_index);
  if (i == 0) {
    error<listened>(s, 11);
  } else {
    const zaznam& named = entry(s, i);
    switch (named.kind) {
      case ident_kind::OCONSTANT:
        // A constant takes no storage: its value goes straight into the instruction. The kind must
        // be known first, because val() on another kind is a failed check.
        gen<listened>(s, fct::LIT, 0, named.val(), s.symbol_span);
        note_entry(s, i);
        break;
      case ident_kind::OVARIABLE:
        // The first argument is how many levels out the variable was declared: a use at level 2 of
        // a variable from level 0 gives LOD 2, and one of the block's own gives LOD 0.
        gen<listened>(s, fct::LOD, level - named.lev(), named.adr(), s.symbol_span);
        note_entry(s, i);
        break;
      case ident_kind::OPROCEDURE:
        error<listened>(s, 21);
        break;
    }
  }
  // The next symbol is read only now because gen above still needs symbol_span to be the name's
  // own place.
  getsym<listened>(s);
}

template <bool listened>
void expression_body(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
                     std::int32_t level) {
  const parse_scope<listened> activation(s, parse_procedure::EXPRESSION, &follow_set);
  // Parentheses recurse from factor back to expression, so this guard meets every level of them;
  // term and factor hold none of their own.
  const nesting_guard depth(s);
  guarded(s, "expression", [&] {
    symbol_set set;
    // With the signs in the set, recovery inside a term stops at a + or -, and the loop below can
    // take up the next term.
    widen(s, set, follow_set, symbol::PLUS, symbol::MINUS);
    if (s.current_symbol == symbol::PLUS || s.current_symbol == symbol::MINUS) {
      const symbol sign = s.current_symbol;
      // The place is saved before getsym moves on, so that the instruction emitted after the
      // operand still points at the sign.
      const source_span sign_at = s.symbol_span;
      getsym<listened>(s);
      term<listened>(s, set, table_index, level);
      // The sign applies to the whole first term: -a*b negates the product.
      if (sign == symbol::MINUS) gen<listened>(s, fct::OPR, 0, argument_of(opr::NEG), sign_at);
    } else {
      term<listened>(s, set, table_index, level);
    }
    // Emitting each operator right after its second term makes the operators group from the left:
    // 9-3-2 becomes LIT 9, LIT 3, SUB, LIT 2, SUB, which leaves 4. Recursing for the right side
    // would compute 9-(3-2), which is 8.
    while (s.current_symbol == symbol::PLUS || s.current_symbol == symbol::MINUS) {
      const symbol op = s.current_symbol;
      const source_span op_at = s.symbol_span;
      getsym<listened>(s);
      term<listened>(s, set, table_index, level);
      gen<listened>(s, fct::OPR, 0, argument_of(op == symbol::PLUS ? opr::ADD : opr::SUB), op_at);
    }
  });
}

}  // namespace

template <bool listened>
void expression(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
                std::int32_t level) {
  expression_body<listened>(s, follow_set, table_index, level);
}

namespace {

// Works as expression_body does, one step tighter. In 2+3*4 the MUL is emitted before term
// returns, and the ADD only after it: LIT 2, LIT 3, LIT 4, MUL, ADD.
template <bool listened>
void term_body(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
               std::int32_t level) {
  const parse_scope<listened> activation(s, parse_procedure::TERM, &follow_set);
  guarded(s, "term", [&] {
    symbol_set set;
    widen(s, set, follow_set, symbol::TIMES, symbol::SLASH);
    factor<listened>(s, set, table_index, level);
    while (s.current_symbol == symbol::TIMES || s.current_symbol == symbol::SLASH) {
      const symbol op = s.current_symbol;
      const source_span op_at = s.symbol_span;
      getsym<listened>(s);
      factor<listened>(s, set, table_index, level);
      gen<listened>(s, fct::OPR, 0, argument_of(op == symbol::TIMES ? opr::MUL : opr::DIV), op_at);
    }
  });
}

}  // namespace

template <bool listened>
void term(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
          std::int32_t level) {
  term_body<listened>(s, follow_set, table_index, level);
}

namespace {

template <bool listened>
void factor_body(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
                 std::int32_t level) {
  const parse_scope<listened> activation(s, parse_procedure::FACTOR, &follow_set);
  guarded(s, "factor", [&] {
    // Reports error 24 when no factor can start here. If the skipping ends at a follow symbol that
    // cannot begin a factor, the loop below does not run and no operand is emitted.
    test<listened>(s, s.factor_begin_symbols, follow_set, 24);
    // A correct factor passes through once; further rounds serve recovery, when the closing test
    // stops at a symbol that can begin another factor.
    while (s.factor_begin_symbols.has(s.current_symbol)) {
      if (s.current_symbol == symbol::IDENT) {
        identifier_factor<listened>(s, table_index, level);
      } else if (s.current_symbol == symbol::NUMBER) {
        // The limit itself is allowed: 2048 is kept, while 2049 gives error 31 and becomes 0. The
        // literal is still emitted, so a following operator has its operand.
        if (s.current_number > max_address) {
          error<listened>(s, 31);
          s.current_number = 0;
        }
        gen<listened>(s, fct::LIT, 0, s.current_number, s.symbol_span);
        getsym<listened>(s);
      } else {
        // Whatever else factor_begin_symbols holds is taken for an opening parenthesis, so a
        // symbol added to that set needs a branch of its own above.
        getsym<listened>(s);
        symbol_set set;
        // Unless an outer construct already allows it, ")" must be added here, or the innermost
        // factor would report it as error 23 and skip it.
        widen(s, set, follow_set, symbol::RPAREN);
        expression<listened>(s, set, table_index, level);
        if (s.current_symbol == symbol::RPAREN) {
          getsym<listened>(s);
        } else {
          error<listened>(s, 22);
        }
      }
      // A further "(" is let through, so that "a (b)" goes on with (b) after error 23.
      symbol_set lparen;
      nuluj(s, lparen);
      lparen.add(symbol::LPAREN);
      test<listened>(s, follow_set, lparen, 23);
    }
  });
}

}  // namespace

template <bool listened>
void factor(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
            std::int32_t level) {
  factor_body<listened>(s, follow_set, table_index, level);
}

namespace {

template <bool listened>
void condition_body(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
                    std::int32_t level) {
  const parse_scope<listened> activation(s, parse_procedure::CONDITION, &follow_set);
  guarded(s, "condition", [&] {
    if (s.current_symbol == symbol::ODDSYM) {
      const source_span odd_at = s.symbol_span;
      getsym<listened>(s);
      expression<listened>(s, follow_set, table_index, level);
      // ODD works on the one value the expression left, so its instruction follows the whole
      // operand, as NEG does.
      gen<listened>(s, fct::OPR, 0, argument_of(opr::ODD), odd_at);
      return;
    }
    symbol_set set;
    // Only the left side may be followed by a relation. The right side gets the plain follow set,
    // and there is no loop, so relations do not chain.
    widen(s, set, follow_set, symbol::EQL, symbol::NEQ, symbol::LSS, symbol::LEQ, symbol::GTR,
          symbol::GEQ);
    expression<listened>(s, set, table_index, level);
    // The entry is fetched while the relation is still the current symbol; the second expression
    // will have replaced it by the time its code is needed.
    const relation_code_entry* const relation = relation_entry(s.current_symbol);
    if (relation == nullptr) {
      error<listened>(s, 22);
      // Leaves only the lambda: the caller goes on with the left side's code emitted, no
      // comparison, and the unexpected symbol still current.
      return;
    }
    const source_span relation_at = s.symbol_span;
    getsym<listened>(s);
    expression<listened>(s, follow_set, table_index, level);
    gen<listened>(s, fct::OPR, 0, argument_of(relation->code), relation_at);
  });
}

}  // namespace

template <bool listened>
void condition(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
               std::int32_t level) {
  condition_body<listened>(s, follow_set, table_index, level);
}

// The template bodies are visible only in this file, so both forms are instantiated here for
// callers elsewhere, such as the statement procedures, to link against.
template void condition<false>(compiler_state& s, const symbol_set& follow_set,
                               std::int32_t table_index, std::int32_t level);
template void condition<true>(compiler_state& s, const symbol_set& follow_set,
                              std::int32_t table_index, std::int32_t level);
template void expression<false>(compiler_state& s, const symbol_set& follow_set,
                                std::int32_t table_index, std::int32_t level);
template void expression<true>(compiler_state& s, const symbol_set& follow_set,
                               std::int32_t table_index, std::int32_t level);
template void term<false>(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
                          std::int32_t level);
template void term<true>(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
                         std::int32_t level);
template void factor<false>(compiler_state& s, const symbol_set& follow_set,
                            std::int32_t table_index, std::int32_t level);
template void factor<true>(compiler_state& s, const symbol_set& follow_set,
                           std::int32_t table_index, std::int32_t level);

}  // namespace pl0
