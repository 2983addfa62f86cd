// What the language server knows about one document: the document is compiled once by the
// project's own compiler, watched (compiler/compile_events.h), and every answer below is read
// from that compile's events and tables. Names are resolved by the compiler's own lookups, so
// they follow its scoping rules (README, "Scoping") and nothing is parsed a second time.
//
// Positions are lines and byte columns, both from 0; lines end as the protocol ends them, at LF,
// CR LF or a CR alone. A range's end is exclusive. The protocol's side converts them to the
// client's encoding; position_of and offset_of go through byte offsets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compile_events.h"
#include "compiler/identifier_table.h"
#include "lexer/hints.h"

namespace pl0 {

class compilation;

namespace lsp {

struct text_position {
  std::int32_t line = 0;
  std::int32_t column = 0;  // bytes from the line's start
  auto operator<=>(const text_position&) const = default;
};

struct text_range {
  text_position start;
  text_position end;  // exclusive
  bool operator==(const text_range&) const = default;
  // True when `p` lies inside, or at the end (a cursor just after a name is on it).
  bool touches(text_position p) const { return start <= p && p <= end; }
};

struct text_edit {
  text_range range;
  std::string new_text;
  bool operator==(const text_edit&) const = default;
};

// A name entered in the identifier table, with every place it is used.
struct declared_name {
  std::int32_t entry = 0;  // its index in the identifier table, from 1
  std::string name;        // as the compiler keeps it: its first 9 characters
  std::string spelling;    // as written where it is declared (longer when they do not all count)
  ident_kind kind = ident_kind::OVARIABLE;
  std::int32_t level = 0;        // the level of the block that declares it
  std::int32_t address = 0;      // a variable's cell in its frame; a procedure's code address (INT)
  std::int32_t size = 0;         // a procedure's frame size
  std::int32_t value = 0;        // a constant's value
  std::int32_t enclosing = 0;    // entry of the procedure that declares it; 0 for the main program
  text_range declaration;        // the name where it is declared
  std::vector<text_range> uses;  // every use the compiler's lookups found it for, in text order
};

// One line of the generated code as the listing (TAB.SYM) writes it, e.g. "   3 LOD     0     3".
struct code_line {
  std::int32_t index = 0;
  std::string text;
};

enum class hover_kind : std::uint8_t {
  NAME,        // a declaration or a use of a name
  UNDECLARED,  // a name that no lookup found (error 11)
  CODE,        // a statement, condition, expression, term or factor
};

struct hover_result {
  hover_kind kind = hover_kind::NAME;
  text_range range;  // what the hover is about: the name, or the whole construct
  std::string text;  // plain text lines, ready to show (code lines as the listing writes them)
  std::int32_t entry = 0;                                  // NAME: the entry
  parse_procedure construct = parse_procedure::STATEMENT;  // CODE: which construct
  std::vector<code_line> code;                             // CODE: its instructions
};

struct rename_result {
  bool ok = false;
  std::string reason;            // why the rename is refused
  std::vector<text_edit> edits;  // the declaration and every use, in text order
};

// A procedure with its constants, variables and nested procedures, or one of those.
struct document_symbol {
  std::string name;  // as spelt at its declaration
  ident_kind kind = ident_kind::OVARIABLE;
  std::int32_t entry = 0;
  std::string detail;    // e.g. "var, level 1, address 3"
  text_range range;      // a procedure: from `procedure` to its block's end; else the name
  text_range selection;  // the name
  std::vector<document_symbol> children;
};

enum class token_class : std::uint8_t {
  KEYWORD,   // a reserved word
  CONSTANT,  // a name, by the kind of the entry it stands for
  VARIABLE,
  PROCEDURE,
  UNDECLARED,  // a name that is no declaration and that no lookup found
  NUMBER,
  OPERATOR,     // + - * / = # < <= > >= :=
  PUNCTUATION,  // ( ) , ; .
  INVALID,      // a character that is no symbol (a capital letter, a lone `:`, ...)
};

struct semantic_token {
  text_range range;  // on one line: a symbol cut by a line end gives a token per line
  token_class kind = token_class::KEYWORD;
  bool declaration = false;  // the name where it is declared
};

struct folding_range {
  text_range range;        // starts and ends on different lines
  bool procedure = false;  // a procedure's declaration and block; else begin .. end
};

// A hint with a fix: its range, what the fix does and the edits that make it.
struct code_action {
  hint_kind hint = hint_kind::JOINED_WORD;
  text_range at;
  std::string title;
  std::vector<text_edit> edits;
};

// Made once per version of a document and not changed afterwards: its const members may be
// called from several threads at once.
class document_analysis {
 public:
  // Compiles `text` (a copy is kept) and gathers what the answers need.
  explicit document_analysis(std::string_view text);
  ~document_analysis();
  document_analysis(const document_analysis&) = delete;
  document_analysis& operator=(const document_analysis&) = delete;

  // The compile itself: errors, hints, code, ending (driver/compilation.h).
  const compilation& compiled() const;
  std::string_view text() const { return text_; }

  // Where byte `offset` of the text is; an offset past the end is the end.
  text_position position_of(std::int64_t offset) const;
  // The byte offset of a position; a column past its line's end is its end (before its line
  // end); a line past the last is the end of the text.
  std::int64_t offset_of(text_position p) const;

  // Every entry of the identifier table, by entry (names()[i].entry == i + 1).
  const std::vector<declared_name>& names() const { return names_; }
  // The name whose declaration or use is at `p`; nullptr when there is none.
  const declared_name* name_at(text_position p) const;

  std::optional<hover_result> hover(text_position p) const;
  // The declaration of the name at `p`.
  std::optional<text_range> definition(text_position p) const;
  // Every use of the name at `p`, and its declaration first when asked for.
  std::vector<text_range> references(text_position p, bool with_declaration) const;
  // The range a rename at `p` would replace (the name under the cursor), if there is a name.
  std::optional<text_range> rename_range(text_position p) const;
  // The edits that rename the name at `p`, or why they are refused: the new name is no name, a
  // reserved word, or the same as a name visible where this one is declared or used.
  rename_result rename(text_position p, std::string_view new_name) const;

  // The main program's constants, variables and procedures, each procedure with its own.
  std::vector<document_symbol> symbols() const;
  // Every symbol the compiler read, in text order.
  const std::vector<semantic_token>& tokens() const { return tokens_; }
  std::vector<folding_range> folding_ranges() const;
  // The fixes of the hints whose range meets `within`.
  std::vector<code_action> code_actions(text_range within) const;

 private:
  // A parsing procedure's activation: its bytes and the instructions generated meanwhile.
  struct construct {
    parse_procedure procedure = parse_procedure::STATEMENT;
    std::int64_t from = 0;
    std::int64_t to = 0;  // from == to: it took no symbol
    std::int32_t code_first = 0;
    std::int32_t code_end = 0;
    bool opens_with_begin = false;
  };
  // One lookup: where, the entry it found (0 for none), when, and the name looked up.
  struct use {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int32_t found = 0;
    std::int64_t tick = 0;
    std::string key;
  };

  // A symbol as the scanner delivered it.
  struct scanned {
    std::int64_t offset = 0;
    std::int32_t length = 0;
    symbol sym = symbol::NUL;
  };

  text_range range_of(std::int64_t from, std::int64_t to) const;
  // Where the line's content ends, before its line end.
  std::int64_t line_end(std::size_t line) const;
  const use* use_at(text_position p) const;
  // A name as it is written, without the line ends and form feeds of a name cut by them.
  std::string spelt(std::int64_t offset, std::int64_t length) const;
  std::string written(const use* u) const;
  // The entry declared or used at p, 0 for an undeclared use, -1 for no name there.
  std::int32_t entry_at(text_position p, text_range* where) const;
  bool visible(std::int32_t entry, std::int64_t tick) const;
  std::string describe_name(const declared_name& n) const;
  std::optional<hover_result> code_hover(text_position p) const;
  std::string why_clash(const declared_name& renamed, const std::string& key,
                        std::string_view new_name) const;
  void make_tokens(const std::vector<scanned>& symbols);
  void make_actions();

  std::string text_;
  std::vector<std::int64_t> line_starts_;
  std::unique_ptr<compilation> compiled_;
  std::vector<declared_name> names_;
  std::vector<semantic_token> tokens_;
  std::vector<construct> constructs_;
  std::vector<use> uses_;
  std::vector<std::string> code_text_;  // each instruction's listing line
  // The compile's events are counted; an entry is visible at event t from the one that entered
  // it (declared_tick_) until the one that hid it (hidden_tick_, -1 while it never was).
  std::vector<std::int64_t> declared_tick_;
  std::vector<std::int64_t> hidden_tick_;
  std::vector<text_range> procedure_ranges_;  // by entry; the name's range for other entries
  std::vector<code_action> actions_;

  friend class analysis_listener;
};

}  // namespace lsp
}  // namespace pl0
