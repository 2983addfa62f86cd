/*
 * Compiles one PL/0 block, its declarations and then its statement, into stack machine code. block
 * is re-entered through procedure_part for nested procedures, so their code lies between the outer
 * block's entry jump and its ING. The declaration parts advance table_index and data_index by
 * reference, while a nested block takes table_index by value and returns the new one. Routines
 * start with their first symbol already current in s and, on well-formed input, stop with the
 * symbol after them current. The listened flag decides at compile time whether events are told.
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

// Makes a block the one that the instructions and names compiled meanwhile belong to.
class block_scope {
 public:
  // The initialiser list runs before the body, so enclosing_ holds the outer index before
  // current_block is overwritten. gen stamps current_block on what it stores.
  block_scope(compiler_state& s, std::int32_t entry_index) : s_(s), enclosing_(s.current_block) {
    s.current_block = entry_index;
  }
  // Runs on an exception too, such as the early_exit of a full code store, so nested scopes are
  // undone from the inside out.
  ~block_scope() { s_.current_block = enclosing_; }
  block_scope(const block_scope&) = delete;
  block_scope& operator=(const block_scope&) = delete;

 private:
  compiler_state& s_;
  std::int32_t enclosing_;
};

// A missing semicolon is reported as 5 and nothing is read here, so the caller goes on with the
// symbol found in its place.
template <bool listened>
void expect_semicolon(compiler_state& s) {
  if (s.current_symbol == symbol::SEMICOLON) {
    getsym<listened>(s);
  } else {
    error<listened>(s, 5);
  }
}

// An identifier right after the semicolon starts another run. In "const a = 1, b = 2; c = 3;" the
// comma loop takes b and the outer loop comes round again for c.
template <bool listened>
void const_part(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                std::int32_t& data_index) {
  s.out.write("CONST\n");
  getsym<listened>(s);
  do {
    constdeclaration<listened>(s, table_index, level, data_index);
    while (s.current_symbol == symbol::COMMA) {
      getsym<listened>(s);
      constdeclaration<listened>(s, table_index, level, data_index);
    }
    expect_semicolon<listened>(s);
  } while (s.current_symbol == symbol::IDENT);
}

// Takes a single run, unlike const_part: in "var x; y := 1" the y is left for the statement, which
// may begin with an identifier.
template <bool listened>
void var_part(compiler_state& s, std::int32_t& table_index, std::int32_t level,
              std::int32_t& data_index) {
  s.out.write("Var\n");
  getsym<listened>(s);
  vardeclaration<listened>(s, table_index, level, data_index);
  while (s.current_symbol == symbol::COMMA) {
    getsym<listened>(s);
    vardeclaration<listened>(s, table_index, level, data_index);
  }
  expect_semicolon<listened>(s);
}

// The caller's set is used as working space. A nested block reads it by reference as its
// follow_set, so it must not change until that call returns; the nested block widens a set of its
// own.
template <bool listened>
void procedure_part(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                    std::int32_t& data_index, const symbol_set& follow_set, symbol_set& set) {
  while (s.current_symbol == symbol::PROCSYM) {
    s.out.write("PROC\n");
    // Copied before getsym moves symbol_span on, so that the nested block can tie its JMP and ING
    // to the procedure keyword.
    const source_span keyword = s.symbol_span;
    getsym<listened>(s);
    if (s.current_symbol == symbol::IDENT) {
      enter<listened>(s, ident_kind::OPROCEDURE, table_index, level, data_index);
      getsym<listened>(s);
    } else {
      error<listened>(s, 4);
    }
    expect_semicolon<listened>(s);
    widen(s, set, follow_set, symbol::SEMICOLON);
    // The name was entered at level, but its body is compiled at level + 1. The returned index
    // covers the nested block's names as well, so this block's table continues behind them.
    table_index = block<listened>(s, level + 1, table_index, set, &keyword);
    if (s.current_symbol == symbol::SEMICOLON) {
      getsym<listened>(s);
      // After the closing semicolon either another procedure or this block's statement may follow.
      widen(s, set, s.stat_begin_symbols, symbol::IDENT, symbol::PROCSYM);
      test<listened>(s, set, follow_set, 6);
    } else {
      error<listened>(s, 5);
    }
  }
}

// A null keyword means that no procedure keyword opened the block; JMP and ING are then tied to
// whatever symbol is current when each is generated.
template <bool listened>
std::int32_t block_body(compiler_state& s, std::int32_t level, std::int32_t table_index,
                        const symbol_set& follow_set, const source_span* keyword) {
  std::int32_t result = table_index;
  const parse_scope<listened> activation(s, parse_procedure::BLOCK, &follow_set);
  guarded(s, "block", [&] {
    std::int32_t data_index = 3;  // cells 0 to 2 of a frame hold its links
    const std::int32_t entry_index = table_index;
    symbol_set set;
    // Has to precede the first gen, or the entry jump would be recorded as belonging to the
    // enclosing block.
    block_scope scope(s, entry_index);

    // Until its code begins, a procedure's address holds where its entry jump is.
    entry(s, entry_index).set_adr(s.code_index);
    if constexpr (listened) {
      if (entry_index > 0) tell_name_placed(s, entry_index);
    }
    // The argument 0 is provisional. Nothing may be generated between set_adr above and this call,
    // because the address just stored is taken later as the index of this jump.
    gen<listened>(s, fct::JMP, 0, 0, keyword != nullptr ? *keyword : s.symbol_span);
    // Nesting that is too deep is reported after the jump is stored, and the block is still
    // parsed.
    if (level > max_level) error<listened>(s, 32);

    // Repeats so that parts in an unusual order are still compiled: in "var x; const c = 1;" the
    // first pass stops at CONSTSYM and the second takes it.
    do {
      if (s.current_symbol == symbol::CONSTSYM)
        const_part<listened>(s, table_index, level, data_index);
      if (s.current_symbol == symbol::VARSYM) var_part<listened>(s, table_index, level, data_index);
      procedure_part<listened>(s, table_index, level, data_index, follow_set, set);
      widen(s, set, s.stat_begin_symbols, symbol::IDENT);
      test<listened>(s, set, s.decl_begin_symbols, 7);
    } while (s.decl_begin_symbols.has(s.current_symbol));

    // The entry jump leads over the nested procedures' code to this block's own ING.
    zaznam& own = entry(s, entry_index);
    // The address must be read as the jump's index before set_adr replaces it. With this block's
    // JMP at 0 and a nested procedure filling 1 to 4, the jump gets argument 5 and the address
    // changes from 0 to 5.
    const std::int32_t entry_jump = own.adr();
    fix_jump_here<listened>(s, entry_jump);
    // Set before the statement is compiled, so that a recursive call there can use the real start
    // instead of the jump.
    own.set_adr(s.code_index);
    own.set_size(data_index);
    if constexpr (listened) {
      if (entry_index > 0) tell_name_placed(s, entry_index);
    }
    // Nested blocks have set this to their own starts, so it is set again only now. The entry jump
    // lies before it and is left out of the listing.
    s.block_code_start = s.code_index;
    // The declarations are over, so data_index is final. It includes the link cells: a block that
    // declares nothing still asks for 3.
    gen<listened>(s, fct::ING, 0, data_index, keyword != nullptr ? *keyword : s.symbol_span);

    widen(s, set, follow_set, symbol::SEMICOLON, symbol::ENDSYM);
    statement<listened>(s, set, table_index, level);
    // Tied to the previous span because the current symbol already lies beyond the statement.
    gen<listened>(s, fct::OPR, 0, argument_of(opr::RET), s.previous_span);
    test<listened>(s, follow_set, set, 8);
    listcode(s);
    // Both ends are inclusive, and the run holds at least the ING and the RET.
    if constexpr (listened) tell_listed(s, s.block_code_start, s.code_index - 1);

    // Starts one past the block's own entry, which stays visible to the enclosing block. With
    // entry 2 and names up to 4, entries 3 and 4 are closed; without local names the run would be
    // 3 to 2, and no event is told.
    close_scope(s, entry_index + 1, table_index);
    if constexpr (listened) {
      if (entry_index + 1 <= table_index) tell_hidden(s, entry_index + 1, table_index);
    }
    // Closed entries still count: the index is not set back to entry_index.
    result = table_index;
  });
  return result;
}

}  // namespace

template <bool listened>
std::int32_t block(compiler_state& s, std::int32_t level, std::int32_t table_index,
                   const symbol_set& follow_set, const source_span* keyword) {
  return block_body<listened>(s, level, table_index, follow_set, keyword);
}

namespace {

// Errors 4 and 3 return at once, with no name entered.
template <bool listened>
void constdeclaration_body(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                           std::int32_t& data_index) {
  const parse_scope<listened> activation(s, parse_procedure::CONSTDECLARATION);
  guarded(s, "constdeclaration", [&] {
    if (s.current_symbol != symbol::IDENT) {
      error<listened>(s, 4);
      return;
    }
    getsym<listened>(s);
    if (s.current_symbol != symbol::EQL && s.current_symbol != symbol::BECOMES) {
      error<listened>(s, 3);
      return;
    }
    // A ":=" is reported as 1 but then treated like "=", so "a := 5" still enters a constant.
    if (s.current_symbol == symbol::BECOMES) error<listened>(s, 1);
    getsym<listened>(s);
    if (s.current_symbol == symbol::NUMBER) {
      // enter is handed neither name nor value, so both must still be in s; reading the next
      // symbol first could replace the number.
      enter<listened>(s, ident_kind::OCONSTANT, table_index, level, data_index);
      getsym<listened>(s);
    } else {
      error<listened>(s, 2);
    }
  });
}

}  // namespace

template <bool listened>
void constdeclaration(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                      std::int32_t& data_index) {
  constdeclaration_body<listened>(s, table_index, level, data_index);
}

namespace {

template <bool listened>
void vardeclaration_body(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                         std::int32_t& data_index) {
  const parse_scope<listened> activation(s, parse_procedure::VARDECLARATION);
  guarded(s, "vardeclaration", [&] {
    if (s.current_symbol == symbol::IDENT) {
      // Entered before getsym for the same reason: the name is taken from s, not passed.
      enter<listened>(s, ident_kind::OVARIABLE, table_index, level, data_index);
      getsym<listened>(s);
    } else {
      error<listened>(s, 4);
    }
  });
}

}  // namespace

template <bool listened>
void vardeclaration(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                    std::int32_t& data_index) {
  vardeclaration_body<listened>(s, table_index, level, data_index);
}

// The template bodies are in this source file, so other files can link only to the variants
// instantiated here.
template std::int32_t block<false>(compiler_state& s, std::int32_t level, std::int32_t table_index,
                                   const symbol_set& follow_set, const source_span* keyword);
template std::int32_t block<true>(compiler_state& s, std::int32_t level, std::int32_t table_index,
                                  const symbol_set& follow_set, const source_span* keyword);

template void constdeclaration<false>(compiler_state& s, std::int32_t& table_index,
                                      std::int32_t level, std::int32_t& data_index);
template void constdeclaration<true>(compiler_state& s, std::int32_t& table_index,
                                     std::int32_t level, std::int32_t& data_index);
template void vardeclaration<false>(compiler_state& s, std::int32_t& table_index,
                                    std::int32_t level, std::int32_t& data_index);
template void vardeclaration<true>(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                                   std::int32_t& data_index);

}  // namespace pl0
