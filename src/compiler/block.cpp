#include "compiler/code.h"
#include "compiler/identifier_table.h"
#include "compiler/parser.h"
#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "lexer/errors.h"
#include "lexer/scanner.h"

namespace pl0 {
namespace {

// Makes a block the one that the instructions and names compiled meanwhile belong to.
class block_scope {
 public:
  block_scope(compiler_state& s, std::int32_t entry_index) : s_(s), enclosing_(s.current_block) {
    s.current_block = entry_index;
  }
  ~block_scope() { s_.current_block = enclosing_; }
  block_scope(const block_scope&) = delete;
  block_scope& operator=(const block_scope&) = delete;

 private:
  compiler_state& s_;
  std::int32_t enclosing_;
};

void expect_semicolon(compiler_state& s) {
  if (s.current_symbol == symbol::SEMICOLON) {
    getsym(s);
  } else {
    error(s, 5);
  }
}

void const_part(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                std::int32_t& data_index) {
  s.out.write("CONST\n");
  getsym(s);
  do {
    constdeclaration(s, table_index, level, data_index);
    while (s.current_symbol == symbol::COMMA) {
      getsym(s);
      constdeclaration(s, table_index, level, data_index);
    }
    expect_semicolon(s);
  } while (s.current_symbol == symbol::IDENT);
}

void var_part(compiler_state& s, std::int32_t& table_index, std::int32_t level,
              std::int32_t& data_index) {
  s.out.write("Var\n");
  getsym(s);
  vardeclaration(s, table_index, level, data_index);
  while (s.current_symbol == symbol::COMMA) {
    getsym(s);
    vardeclaration(s, table_index, level, data_index);
  }
  expect_semicolon(s);
}

void procedure_part(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                    std::int32_t& data_index, const symbol_set& follow_set, symbol_set& set) {
  while (s.current_symbol == symbol::PROCSYM) {
    s.out.write("PROC\n");
    const source_span keyword = s.symbol_span;
    getsym(s);
    if (s.current_symbol == symbol::IDENT) {
      enter(s, ident_kind::OPROCEDURE, table_index, level, data_index);
      getsym(s);
    } else {
      error(s, 4);
    }
    expect_semicolon(s);
    widen(s, set, follow_set, symbol::SEMICOLON);
    table_index = block(s, level + 1, table_index, set, &keyword);
    if (s.current_symbol == symbol::SEMICOLON) {
      getsym(s);
      widen(s, set, s.stat_begin_symbols, symbol::IDENT, symbol::PROCSYM);
      test(s, set, follow_set, 6);
    } else {
      error(s, 5);
    }
  }
}

}  // namespace

std::int32_t block(compiler_state& s, std::int32_t level, std::int32_t table_index,
                   const symbol_set& follow_set, const source_span* keyword) {
  std::int32_t result = table_index;
  guarded(s, "block", [&] {
    std::int32_t data_index = 3;  // cells 0 to 2 of a frame hold its links
    const std::int32_t entry_index = table_index;
    symbol_set set;
    block_scope scope(s, entry_index);

    entry(s, entry_index).set_adr(s.code_index);
    gen(s, fct::JMP, 0, 0, keyword != nullptr ? *keyword : s.symbol_span);
    if (level > max_level) error(s, 32);

    do {
      if (s.current_symbol == symbol::CONSTSYM) const_part(s, table_index, level, data_index);
      if (s.current_symbol == symbol::VARSYM) var_part(s, table_index, level, data_index);
      procedure_part(s, table_index, level, data_index, follow_set, set);
      widen(s, set, s.stat_begin_symbols, symbol::IDENT);
      test(s, set, s.decl_begin_symbols, 7);
    } while (s.decl_begin_symbols.has(s.current_symbol));

    // The entry jump leads over the nested procedures' code to this block's own ING.
    zaznam& own = entry(s, entry_index);
    checked(s.code_store, own.adr()).argument = s.code_index;
    own.set_adr(s.code_index);
    own.set_size(data_index);
    s.block_code_start = s.code_index;
    gen(s, fct::ING, 0, data_index, keyword != nullptr ? *keyword : s.symbol_span);

    widen(s, set, follow_set, symbol::SEMICOLON, symbol::ENDSYM);
    statement(s, set, table_index, level);
    gen(s, fct::OPR, 0, 0, s.previous_span);
    test(s, follow_set, set, 8);
    listcode(s);

    close_scope(s, entry_index + 1, table_index);
    result = table_index;
  });
  return result;
}

void constdeclaration(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                      std::int32_t& data_index) {
  guarded(s, "constdeclaration", [&] {
    if (s.current_symbol != symbol::IDENT) {
      error(s, 4);
      return;
    }
    getsym(s);
    if (s.current_symbol != symbol::EQL && s.current_symbol != symbol::BECOMES) {
      error(s, 3);
      return;
    }
    if (s.current_symbol == symbol::BECOMES) error(s, 1);
    getsym(s);
    if (s.current_symbol == symbol::NUMBER) {
      enter(s, ident_kind::OCONSTANT, table_index, level, data_index);
      getsym(s);
    } else {
      error(s, 2);
    }
  });
}

void vardeclaration(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                    std::int32_t& data_index) {
  guarded(s, "vardeclaration", [&] {
    if (s.current_symbol == symbol::IDENT) {
      enter(s, ident_kind::OVARIABLE, table_index, level, data_index);
      getsym(s);
    } else {
      error(s, 4);
    }
  });
}

}  // namespace pl0
