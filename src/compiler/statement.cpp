#include "compiler/code.h"
#include "compiler/identifier_table.h"
#include "compiler/parser.h"
#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "lexer/errors.h"
#include "lexer/scanner.h"

namespace pl0 {
namespace {

struct context {
  compiler_state& s;
  const symbol_set& follow_set;
  std::int32_t table_index;
  std::int32_t level;
};

void assignment(const context& c) {
  compiler_state& s = c.s;
  std::int32_t i = position(s, s.current_ident, c.table_index);
  const source_span name_at = s.symbol_span;
  if (i == 0) {
    error(s, 11);
  } else if (entry(s, i).kind != ident_kind::OVARIABLE) {
    error(s, 12);
    i = 0;
  }
  getsym(s);
  if (s.current_symbol == symbol::BECOMES) {
    getsym(s);
  } else {
    error(s, 13);
  }
  expression(s, c.follow_set, c.table_index, c.level);
  if (i > 0) {
    const zaznam& target = entry(s, i);
    gen(s, fct::STO, c.level - target.lev(), target.adr(), name_at);
    note_entry(s, i);
  }
}

void call(const context& c) {
  compiler_state& s = c.s;
  getsym(s);
  if (s.current_symbol != symbol::IDENT) {
    error(s, 14);
    return;
  }
  const std::int32_t i = position(s, s.current_ident, c.table_index);
  if (i == 0) {
    error(s, 11);
    return;
  }
  const zaznam& callee = entry(s, i);
  if (callee.kind == ident_kind::OPROCEDURE) {
    gen(s, fct::CAL, c.level - callee.lev(), callee.adr(), s.symbol_span);
    note_entry(s, i);
  } else {
    error(s, 15);
  }
  getsym(s);
}

void if_statement(const context& c, symbol_set& set) {
  compiler_state& s = c.s;
  const source_span if_at = s.symbol_span;
  getsym(s);
  widen(s, set, c.follow_set, symbol::THENSYM, symbol::DOSYM);
  condition(s, set, c.table_index, c.level);
  if (s.current_symbol == symbol::THENSYM) {
    getsym(s);
  } else {
    error(s, 16);
  }
  const std::int32_t jump = s.code_index;
  gen(s, fct::JPC, 0, 0, if_at);
  statement(s, c.follow_set, c.table_index, c.level);
  checked(s.code_store, jump).argument = s.code_index;
}

void compound(const context& c, symbol_set& set) {
  compiler_state& s = c.s;
  getsym(s);
  widen(s, set, c.follow_set, symbol::SEMICOLON, symbol::ENDSYM);
  statement(s, set, c.table_index, c.level);
  while (s.current_symbol == symbol::SEMICOLON || s.stat_begin_symbols.has(s.current_symbol)) {
    if (s.current_symbol == symbol::SEMICOLON) {
      getsym(s);
    } else {
      error(s, 10);
    }
    statement(s, set, c.table_index, c.level);
  }
  if (s.current_symbol == symbol::ENDSYM) {
    getsym(s);
  } else {
    error(s, 17);
  }
}

void while_statement(const context& c, symbol_set& set) {
  compiler_state& s = c.s;
  const std::int32_t loop_start = s.code_index;
  const source_span while_at = s.symbol_span;
  getsym(s);
  widen(s, set, c.follow_set, symbol::DOSYM);
  condition(s, set, c.table_index, c.level);
  const std::int32_t jump = s.code_index;
  gen(s, fct::JPC, 0, 0, while_at);
  if (s.current_symbol == symbol::DOSYM) {
    getsym(s);
  } else {
    error(s, 18);
  }
  statement(s, c.follow_set, c.table_index, c.level);
  gen(s, fct::JMP, 0, loop_start, while_at);
  checked(s.code_store, jump).argument = s.code_index;
}

}  // namespace

void statement(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
               std::int32_t level) {
  const nesting_guard depth(s);
  guarded(s, "statement", [&] {
    const context c{s, follow_set, table_index, level};
    // The second set of the closing check: what the branch built, empty for the simple forms.
    symbol_set set;
    nuluj(s, set);

    if (!follow_set.has(s.current_symbol) && s.current_symbol != symbol::IDENT) {
      error(s, 10);
      do getsym(s);
      while (!follow_set.has(s.current_symbol));
    }
    switch (s.current_symbol) {
      case symbol::IDENT:
        assignment(c);
        break;
      case symbol::CALLSYM:
        call(c);
        break;
      case symbol::IFSYM:
        if_statement(c, set);
        break;
      case symbol::BEGINSYM:
        compound(c, set);
        break;
      case symbol::WHILESYM:
        while_statement(c, set);
        break;
      default:
        break;  // the empty statement
    }
    test(s, follow_set, set, 19);
  });
}

}  // namespace pl0
