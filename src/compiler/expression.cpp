#include "compiler/code.h"
#include "compiler/identifier_table.h"
#include "compiler/parser.h"
#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "lexer/errors.h"
#include "lexer/scanner.h"

namespace pl0 {
namespace {

bool is_relation(symbol sym) {
  switch (sym) {
    case symbol::EQL:
    case symbol::NEQ:
    case symbol::LSS:
    case symbol::LEQ:
    case symbol::GTR:
    case symbol::GEQ:
      return true;
    default:
      return false;
  }
}

// The machine's codes for the relations do not follow the order of the symbols.
std::int32_t relation_code(symbol sym) {
  switch (sym) {
    case symbol::EQL:
      return 8;
    case symbol::NEQ:
      return 9;
    case symbol::LSS:
      return 10;
    case symbol::GEQ:
      return 11;
    case symbol::GTR:
      return 12;
    default:
      return 13;  // LEQ
  }
}

void identifier_factor(compiler_state& s, std::int32_t table_index, std::int32_t level) {
  const std::int32_t i = position(s, s.current_ident, table_index);
  if (i == 0) {
    error(s, 11);
  } else {
    const zaznam& named = entry(s, i);
    switch (named.kind) {
      case ident_kind::OCONSTANT:
        gen(s, fct::LIT, 0, named.val(), s.symbol_span);
        note_entry(s, i);
        break;
      case ident_kind::OVARIABLE:
        gen(s, fct::LOD, level - named.lev(), named.adr(), s.symbol_span);
        note_entry(s, i);
        break;
      case ident_kind::OPROCEDURE:
        error(s, 21);
        break;
    }
  }
  getsym(s);
}

}  // namespace

void expression(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
                std::int32_t level) {
  const nesting_guard depth(s);
  guarded(s, "expression", [&] {
    symbol_set set;
    widen(s, set, follow_set, symbol::PLUS, symbol::MINUS);
    if (s.current_symbol == symbol::PLUS || s.current_symbol == symbol::MINUS) {
      const symbol sign = s.current_symbol;
      const source_span sign_at = s.symbol_span;
      getsym(s);
      term(s, set, table_index, level);
      // The sign applies to the whole first term: -a*b negates the product.
      if (sign == symbol::MINUS) gen(s, fct::OPR, 0, 1, sign_at);
    } else {
      term(s, set, table_index, level);
    }
    while (s.current_symbol == symbol::PLUS || s.current_symbol == symbol::MINUS) {
      const symbol op = s.current_symbol;
      const source_span op_at = s.symbol_span;
      getsym(s);
      term(s, set, table_index, level);
      gen(s, fct::OPR, 0, op == symbol::PLUS ? 2 : 3, op_at);
    }
  });
}

void term(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
          std::int32_t level) {
  guarded(s, "term", [&] {
    symbol_set set;
    widen(s, set, follow_set, symbol::TIMES, symbol::SLASH);
    factor(s, set, table_index, level);
    while (s.current_symbol == symbol::TIMES || s.current_symbol == symbol::SLASH) {
      const symbol op = s.current_symbol;
      const source_span op_at = s.symbol_span;
      getsym(s);
      factor(s, set, table_index, level);
      gen(s, fct::OPR, 0, op == symbol::TIMES ? 4 : 5, op_at);
    }
  });
}

void factor(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
            std::int32_t level) {
  guarded(s, "factor", [&] {
    test(s, s.factor_begin_symbols, follow_set, 24);
    while (s.factor_begin_symbols.has(s.current_symbol)) {
      if (s.current_symbol == symbol::IDENT) {
        identifier_factor(s, table_index, level);
      } else if (s.current_symbol == symbol::NUMBER) {
        if (s.current_number > max_address) {
          error(s, 31);
          s.current_number = 0;
        }
        gen(s, fct::LIT, 0, s.current_number, s.symbol_span);
        getsym(s);
      } else {
        getsym(s);
        symbol_set set;
        widen(s, set, follow_set, symbol::RPAREN);
        expression(s, set, table_index, level);
        if (s.current_symbol == symbol::RPAREN) {
          getsym(s);
        } else {
          error(s, 22);
        }
      }
      // A further "(" is let through, so that "a (b)" goes on with (b) after error 23.
      symbol_set lparen;
      nuluj(s, lparen);
      lparen.add(symbol::LPAREN);
      test(s, follow_set, lparen, 23);
    }
  });
}

void condition(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
               std::int32_t level) {
  guarded(s, "condition", [&] {
    if (s.current_symbol == symbol::ODDSYM) {
      const source_span odd_at = s.symbol_span;
      getsym(s);
      expression(s, follow_set, table_index, level);
      gen(s, fct::OPR, 0, 6, odd_at);
      return;
    }
    symbol_set set;
    widen(s, set, follow_set, symbol::EQL, symbol::NEQ, symbol::LSS, symbol::LEQ, symbol::GTR,
          symbol::GEQ);
    expression(s, set, table_index, level);
    if (!is_relation(s.current_symbol)) {
      error(s, 22);
      return;
    }
    const symbol relation = s.current_symbol;
    const source_span relation_at = s.symbol_span;
    getsym(s);
    expression(s, follow_set, table_index, level);
    gen(s, fct::OPR, 0, relation_code(relation), relation_at);
  });
}

}  // namespace pl0
