/*
 * Compiles one statement, chosen by its first symbol, and recurses for the statements nested in
 * it. Code is emitted in the order of the text, so a forward jump is emitted with target 0, its
 * index is remembered, and the target is filled in once the code it skips is complete. Errors do
 * not end a statement's parsing as a rule: the branches report them and carry on, and a closing
 * check brings the parser back to a symbol the caller can use.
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

// The arguments of one statement activation, bundled for its branches. It holds references to the
// state and the follow set, so it must not outlive that activation.
struct context {
  compiler_state& s;
  const symbol_set& follow_set;
  std::int32_t table_index;
  std::int32_t level;
};

template <bool listened>
void assignment(const context& c) {
  compiler_state& s = c.s;
  std::int32_t i = position<listened>(s, s.current_ident, c.table_index);
  const source_span name_at = s.symbol_span;
  if (i == 0) {
    error<listened>(s, 11);
  } else if (entry(s, i).kind != ident_kind::OVARIABLE) {
    error<listened>(s, 12);
    // From here on 0 means that there is no usable target: the right side is still parsed and
    // checked, but no store is emitted.
    i = 0;
  }
  getsym<listened>(s);
  if (s.current_symbol == symbol::BECOMES) {
    getsym<listened>(s);
  } else {
    error<listened>(s, 13);
  }
  expression<listened>(s, c.follow_set, c.table_index, c.level);
  if (i > 0) {
    const zaznam& target = entry(s, i);
    // The store comes after the expression, whose value it takes from the stack. Its place is the
    // name's, saved before the parser moved on.
    gen<listened>(s, fct::STO, c.level - target.lev(), target.adr(), name_at);
    note_entry(s, i);
  }
}

template <bool listened>
void call(const context& c) {
  compiler_state& s = c.s;
  getsym<listened>(s);
  if (s.current_symbol != symbol::IDENT) {
    error<listened>(s, 14);
    return;
  }
  const std::int32_t i = position<listened>(s, s.current_ident, c.table_index);
  if (i == 0) {
    error<listened>(s, 11);
    return;
  }
  const zaznam& callee = entry(s, i);
  if (callee.kind == ident_kind::OPROCEDURE) {
    // As with variables, the first argument is the distance in levels: a procedure declared at
    // level 0 and called at level 1 gives CAL 1.
    gen<listened>(s, fct::CAL, c.level - callee.lev(), callee.adr(), s.symbol_span);
    note_entry(s, i);
  } else {
    error<listened>(s, 15);
  }
  getsym<listened>(s);
}

template <bool listened>
void if_statement(const context& c, symbol_set& set) {
  compiler_state& s = c.s;
  const source_span if_at = s.symbol_span;
  getsym<listened>(s);
  // Both "then" and "do" are let through, so a condition closed by the wrong keyword ends there,
  // and error 16 is reported below instead of the text being skipped.
  widen(s, set, c.follow_set, symbol::THENSYM, symbol::DOSYM);
  condition<listened>(s, set, c.table_index, c.level);
  if (s.current_symbol == symbol::THENSYM) {
    getsym<listened>(s);
  } else {
    error<listened>(s, 16);
  }
  // Read before gen, this is the index of the JPC itself. With the JPC at 10 and the statement's
  // code in 11 to 14, the jump is later given target 15.
  const std::int32_t jump = s.code_index;
  gen<listened>(s, fct::JPC, 0, 0, if_at);
  statement<listened>(s, c.follow_set, c.table_index, c.level);
  fix_jump_here<listened>(s, jump);
}

template <bool listened>
void compound(const context& c, symbol_set& set) {
  compiler_state& s = c.s;
  getsym<listened>(s);
  // The nested statements must stop at ";" and "end", which this loop handles. The caller's set
  // stays included, and the result also serves the closing check of statement_body.
  widen(s, set, c.follow_set, symbol::SEMICOLON, symbol::ENDSYM);
  statement<listened>(s, set, c.table_index, c.level);
  // A symbol that begins a statement continues the loop too: the missing semicolon is reported as
  // error 10 and parsing goes on as if it were there.
  while (s.current_symbol == symbol::SEMICOLON || s.stat_begin_symbols.has(s.current_symbol)) {
    if (s.current_symbol == symbol::SEMICOLON) {
      getsym<listened>(s);
    } else {
      error<listened>(s, 10);
    }
    statement<listened>(s, set, c.table_index, c.level);
  }
  if (s.current_symbol == symbol::ENDSYM) {
    getsym<listened>(s);
  } else {
    error<listened>(s, 17);
  }
}

template <bool listened>
void while_statement(const context& c, symbol_set& set) {
  compiler_state& s = c.s;
  // Taken before the condition emits anything, so that each round evaluates the condition again.
  const std::int32_t loop_start = s.code_index;
  const source_span while_at = s.symbol_span;
  getsym<listened>(s);
  widen(s, set, c.follow_set, symbol::DOSYM);
  condition<listened>(s, set, c.table_index, c.level);
  const std::int32_t jump = s.code_index;
  gen<listened>(s, fct::JPC, 0, 0, while_at);
  if (s.current_symbol == symbol::DOSYM) {
    getsym<listened>(s);
  } else {
    error<listened>(s, 18);
  }
  statement<listened>(s, c.follow_set, c.table_index, c.level);
  gen<listened>(s, fct::JMP, 0, loop_start, while_at);
  // This must follow the JMP. With the condition in 20 to 22, the JPC at 23, the body in 24 to 27
  // and the JMP to 20 at 28, the exit is 29; fixed one step earlier it would be 28, and a false
  // condition would loop forever.
  fix_jump_here<listened>(s, jump);
}

template <bool listened>
void statement_body(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
                    std::int32_t level) {
  const parse_scope<listened> activation(s, parse_procedure::STATEMENT, &follow_set);
  const nesting_guard depth(s);
  guarded(s, "statement", [&] {
    const context c{s, follow_set, table_index, level};
    // The second set of the closing check: what the branch built, empty for the simple forms.
    symbol_set set;
    nuluj(s, set);

    // Only an identifier is accepted without being in follow_set. The keywords that begin a
    // statement reach the switch only if the caller put them into that set; otherwise they are
    // skipped here.
    if (!follow_set.has(s.current_symbol) && s.current_symbol != symbol::IDENT) {
      error<listened>(s, 10);
      skip_record<listened> skipped(s, parse_procedure::STATEMENT, follow_set, nullptr);
      // The current symbol is already known to be outside the set, so at least one is skipped. The
      // record ends with this block and so tells its event before the statement itself is parsed.
      do {
        skipped.skipping();
        getsym<listened>(s);
      } while (!follow_set.has(s.current_symbol));
    }
    switch (s.current_symbol) {
      case symbol::IDENT:
        assignment<listened>(c);
        break;
      case symbol::CALLSYM:
        call<listened>(c);
        break;
      case symbol::IFSYM:
        if_statement<listened>(c, set);
        break;
      case symbol::BEGINSYM:
        compound<listened>(c, set);
        break;
      case symbol::WHILESYM:
        while_statement<listened>(c, set);
        break;
      default:
        break;  // the empty statement
    }
    // Reports error 19 unless a follow symbol is current, then skips to one, or to a symbol of the
    // branch's own set.
    test<listened>(s, follow_set, set, 19);
  });
}

}  // namespace

template <bool listened>
void statement(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
               std::int32_t level) {
  statement_body<listened>(s, follow_set, table_index, level);
}

template void statement<false>(compiler_state& s, const symbol_set& follow_set,
                               std::int32_t table_index, std::int32_t level);
template void statement<true>(compiler_state& s, const symbol_set& follow_set,
                              std::int32_t table_index, std::int32_t level);

}  // namespace pl0
