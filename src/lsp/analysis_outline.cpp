// The document's outline read from the same compile: its symbols, the class of every symbol
// the scanner delivered, the ranges that fold, and the fixes of the hints.
#include <algorithm>

#include "driver/compilation.h"
#include "driver/compiler_state.h"
#include "lsp/analysis.h"

namespace pl0::lsp {

namespace {

// Serves make_tokens for uses and declarations alike. The switch has no default, so a value
// outside the three kinds falls through to UNDECLARED.
token_class class_of_entry(ident_kind kind) {
  switch (kind) {
    case ident_kind::OCONSTANT:
      return token_class::CONSTANT;
    case ident_kind::OVARIABLE:
      return token_class::VARIABLE;
    case ident_kind::OPROCEDURE:
      return token_class::PROCEDURE;
  }
  return token_class::UNDECLARED;
}

// NUMBER is answered before the table is consulted; every other symbol takes its class from its
// spelling kind. What this gives for an IDENT does not matter, because make_tokens overwrites it
// from the lookups.
token_class class_of_symbol(symbol sym) {
  if (sym == symbol::NUMBER) return token_class::NUMBER;
  switch (symbol_table[static_cast<std::size_t>(sym)].kind) {
    case spelling_kind::WORD:
      return token_class::KEYWORD;
    case spelling_kind::OPERATOR:
      return token_class::OPERATOR;
    case spelling_kind::PUNCTUATION:
      return token_class::PUNCTUATION;
    case spelling_kind::NAME:
      break;
  }
  return token_class::INVALID;
}

std::string detail_of(const declared_name& n) {
  switch (n.kind) {
    case ident_kind::OCONSTANT:
      return "const = " + std::to_string(n.value) + ", level " + std::to_string(n.level);
    case ident_kind::OVARIABLE:
      return "var, level " + std::to_string(n.level) + ", address " + std::to_string(n.address);
    case ident_kind::OPROCEDURE:
      return "procedure, level " + std::to_string(n.level) + ", code address " +
             std::to_string(n.address);
  }
  return {};
}

// Both comparisons include equality although a range's end is exclusive, so ranges that only touch
// still meet. A bare cursor 5..5 just after a hint at 3..5 passes (3 <= 5 and 5 <= 5) and is
// offered its fix.
bool meets(const text_range& a, const text_range& b) {
  return a.start <= b.end && b.start <= a.end;
}

std::string quoted_word(std::string_view text) {
  return "`" + std::string(text) + "`";
}

// Changes ASCII capitals only and is independent of the locale; other bytes pass through, so a
// lowered word keeps its length.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Works in two passes: each entry is first filed under the procedure that owns it, then the tree
// is built recursively from block 0, the main program.
std::vector<document_symbol> document_analysis::symbols() const {
  // A block whose procedure had no name of its own is entered for the entry before it: its
  // names go to the nearest procedure that holds that entry.
  const auto owner = [&](std::int32_t block) {
    for (int guard = 0; block >= 1 && guard <= static_cast<int>(names_.size()); ++guard) {
      const declared_name& b = names_[static_cast<std::size_t>(block - 1)];
      if (b.kind == ident_kind::OPROCEDURE) return block;
      // The walk goes on only to a smaller entry number, otherwise to the main program, so it must
      // end; the guard bounds it again by the number of names. If `enclosing` is 5, a variable
      // whose own `enclosing` is procedure 2, the owner is 2.
      block = b.enclosing < b.entry ? b.enclosing : 0;
    }
    return 0;
  };
  // Slot 0 is the main program and slot e is entry e, hence the one extra. Filling it in entry
  // order keeps each list in that order.
  std::vector<std::vector<std::int32_t>> members(names_.size() + 1);
  for (const declared_name& n : names_) {
    members[static_cast<std::size_t>(owner(n.enclosing))].push_back(n.entry);
  }
  const auto build = [&](const auto& self, std::int32_t block,
                         int depth) -> std::vector<document_symbol> {
    std::vector<document_symbol> list;
    for (const std::int32_t e : members[static_cast<std::size_t>(block)]) {
      // An entry filed under itself would make the recursion descend into it again.
      if (e == block) continue;
      const declared_name& n = names_[static_cast<std::size_t>(e - 1)];
      document_symbol sym;
      sym.name = n.spelling;
      sym.kind = n.kind;
      sym.entry = e;
      sym.detail = detail_of(n);
      sym.selection = n.declaration;
      sym.range = procedure_ranges_[static_cast<std::size_t>(e - 1)];
      // Nesting cannot be deeper than the number of names, so this limit cuts only a cycle. Other
      // kinds need no descent, since `owner` returns only procedures or 0.
      if (n.kind == ident_kind::OPROCEDURE && depth <= static_cast<int>(names_.size())) {
        sym.children = self(self, e, depth + 1);
      }
      list.push_back(std::move(sym));
    }
    return list;
  };
  return build(build, 0, 0);
}

// Merges three sequences in one pass: the symbols, uses_ and the declarations. The two cursors
// only move forward, so uses_ and names_ must already be filled and ordered by offset; an entry
// out of order would be skipped and its name left UNDECLARED.
void document_analysis::make_tokens(const std::vector<scanned>& symbols) {
  std::vector<std::int64_t> declared_at;
  for (const declared_name& n : names_) declared_at.push_back(offset_of(n.declaration.start));
  std::size_t next_use = 0;
  std::size_t next_name = 0;
  // Symbols come in text order: the line is followed along rather than searched for.
  std::size_t line = 0;
  tokens_.reserve(symbols.size());
  for (const scanned& sym : symbols) {
    semantic_token token;
    token.kind = class_of_symbol(sym.sym);
    if (sym.sym == symbol::IDENT) {
      token.kind = token_class::UNDECLARED;
      while (next_use < uses_.size() && uses_[next_use].offset < sym.offset) ++next_use;
      while (next_name < declared_at.size() && declared_at[next_name] < sym.offset) ++next_name;
      // A use is tried before a declaration at the same offset. A lookup that found nothing has
      // `found` 0, fails the range check and stays UNDECLARED.
      if (next_use < uses_.size() && uses_[next_use].offset == sym.offset) {
        const std::int32_t found = uses_[next_use].found;
        if (found >= 1 && found <= static_cast<std::int32_t>(names_.size())) {
          token.kind = class_of_entry(names_[static_cast<std::size_t>(found - 1)].kind);
        }
      } else if (next_name < declared_at.size() && declared_at[next_name] == sym.offset) {
        token.kind = class_of_entry(names_[next_name].kind);
        token.declaration = true;
      }
    }
    // One token per line the symbol lies on, without the line ends inside it.
    const std::int64_t end =
        std::min(sym.offset + sym.length, static_cast<std::int64_t>(text_.size()));
    std::int64_t from = sym.offset;
    // The line cursor otherwise only advances; a symbol that starts before the current line has
    // its line searched for afresh.
    if (from < line_starts_[line]) line = static_cast<std::size_t>(position_of(from).line);
    while (from < end) {
      while (line + 1 < line_starts_.size() && line_starts_[line + 1] <= from) ++line;
      const bool last_line = line + 1 >= line_starts_.size();
      // With `be`, LF, `gin` from offset 10, the line's content ends at 12 and the symbol at 16.
      // The first piece is 10..12, columns 0 to 2; `from` then moves to 13 and the second piece
      // gets columns 0 to 3.
      const std::int64_t piece_end = std::min(end, line_end(line));
      // A symbol may cross an empty line, which gives no piece and so no token.
      if (piece_end > from) {
        const std::int64_t start = line_starts_[line];
        const auto l = static_cast<std::int32_t>(line);
        token.range = {{l, static_cast<std::int32_t>(from - start)},
                       {l, static_cast<std::int32_t>(piece_end - start)}};
        tokens_.push_back(token);
      }
      // There is no next line start to move to, so the loop has to stop here.
      if (last_line) break;
      from = line_starts_[line + 1];
    }
  }
}

std::vector<folding_range> document_analysis::folding_ranges() const {
  std::vector<folding_range> folds;
  for (const declared_name& n : names_) {
    const text_range& whole = procedure_ranges_[static_cast<std::size_t>(n.entry - 1)];
    if (n.kind == ident_kind::OPROCEDURE && whole.start.line < whole.end.line) {
      folds.push_back({whole, true});
    }
  }
  for (const construct& c : constructs_) {
    // Only statements count, so another construct starting at the same `begin` adds no second
    // fold.
    if (!c.opens_with_begin || c.procedure != parse_procedure::STATEMENT) continue;
    const text_range r = range_of(c.from, c.to);
    if (r.start.line < r.end.line) folds.push_back({r, false});
  }
  // Procedures and statements were gathered separately; sorting by start puts them in text order,
  // an outer fold before those nested in it.
  std::sort(folds.begin(), folds.end(), [](const folding_range& a, const folding_range& b) {
    return a.range.start < b.range.start;
  });
  return folds;
}

// Turns each hint that has a fix into a ready action; code_actions later only filters them. In the
// switch, `continue` drops the hint altogether, while `break` goes on to the check for edits.
void document_analysis::make_actions() {
  const hint_list& hints = compiled_->state().hints;
  const auto size = static_cast<std::int64_t>(text_.size());
  for (std::int32_t k = 0; k < hints.count && k < static_cast<std::int32_t>(hint_capacity); ++k) {
    const hint& h = hints.items[static_cast<std::size_t>(k)];
    code_action a;
    a.hint = h.kind;
    // Clamped so that the indexing and comparing below start inside the text or at its end.
    const std::int64_t from = std::clamp<std::int64_t>(h.at.offset, 0, size);
    switch (h.kind) {
      case hint_kind::JOINED_WORD: {
        // A blank before each run of line ends and form feeds inside the symbol parts it there.
        const std::int64_t end = std::min(from + h.at.length, size);
        a.at = range_of(from, end);
        bool in_run = false;
        for (std::int64_t i = from; i < end; ++i) {
          const char c = text_[static_cast<std::size_t>(i)];
          const bool terminator =
              c == '\n' || c == '\f' ||
              (c == '\r' && i + 1 < end && text_[static_cast<std::size_t>(i + 1)] == '\n');
          // The range is empty, so the edit inserts and deletes nothing. Only the first byte of a
          // run gets one: CR LF LF inside a word yields a single blank before the CR.
          if (terminator && !in_run) a.edits.push_back({range_of(i, i), " "});
          in_run = terminator;
        }
        const std::string_view word = h.word();
        // The halves are named only when the split lies strictly inside the word and the hint
        // holds the word in full. For `endx` with split 3 they are `end` and `x`.
        if (h.split > 0 && h.split < h.word_length &&
            h.word_length <= static_cast<std::int32_t>(word.size())) {
          const auto split = static_cast<std::size_t>(h.split);
          a.title = "Insert a blank at the line end between " + quoted_word(word.substr(0, split)) +
                    " and " + quoted_word(word.substr(split));
        } else {
          a.title = "Insert a blank at the line end inside " + quoted_word(word);
        }
        break;
      }
      case hint_kind::CAPITAL_LETTER: {
        const std::string_view word = h.word();
        const std::int64_t end = from + static_cast<std::int64_t>(word.size());
        // The edit replaces these bytes outright, so it is offered only where the text still reads
        // exactly as the hint's word.
        if (end > size || text_.compare(static_cast<std::size_t>(from), word.size(), word) != 0) {
          continue;
        }
        std::string lowered(word);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
        a.at = range_of(from, end);
        a.edits.push_back({a.at, lowered});
        a.title = "Write " + quoted_word(word) + " in lower case: " + quoted_word(lowered);
        break;
      }
      case hint_kind::ODD_RELATION: {
        // `odd` and the blanks after it go; the relation then compares the expression.
        const std::int64_t odd = std::clamp<std::int64_t>(h.other.offset, 0, size);
        std::int64_t end = std::min(odd + h.other.length, size);
        // Every byte up to 32 counts as blank, line ends included. The cast matters where char is
        // signed: bytes from 0x80 up would be negative and be deleted too. In `odd x = 1` the
        // removal covers offsets 0 to 4 and leaves `x = 1`.
        while (end < size &&
               static_cast<unsigned char>(text_[static_cast<std::size_t>(end)]) <= 32) {
          ++end;
        }
        a.at = range_of(from, std::min(from + h.at.length, size));
        a.edits.push_back({range_of(odd, end), ""});
        a.title = "Leave out `odd`, so that the relation compares";
        break;
      }
      default:
        continue;  // the other hints have no one fix
    }
    // A joined word without a line end or form feed in its span collects no edits and is not
    // offered.
    if (!a.edits.empty()) actions_.push_back(std::move(a));
  }
}

// Returns copies in the order of the hints, and an empty list when none meets the range.
std::vector<code_action> document_analysis::code_actions(text_range within) const {
  std::vector<code_action> found;
  for (const code_action& a : actions_) {
    if (meets(a.at, within)) found.push_back(a);
  }
  return found;
}

}  // namespace pl0::lsp
