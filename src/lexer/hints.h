// Hints: places where a program is probably not what its writer meant, although the compiler
// may accept it or reports only a puzzling error there. They are gathered from what the scanner
// and the identifier table see anyway and never change what is compiled or printed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "lexer/source_reader.h"
#include "lexer/symbols.h"

namespace pl0 {

struct compiler_state;
class output_sink;

enum class hint_kind : std::uint8_t {
  JOINED_WORD,      // a symbol runs across a line end: the two lines join into one word
  NINE_CHARACTERS,  // two different spellings that agree in the 9 characters that count
  DECLARED_TWICE,   // the same name declared twice in one block
  CAPITAL_LETTER,   // a capital letter, which is no letter of the language
  COMMENT,          // something that looks like a comment; the language has none
  ODD_RELATION,     // `odd` and its expression followed by a relation: `odd x = 0`
};

// Each kind's name, as --json and the page give it.
inline constexpr std::array<std::string_view, 6> hint_kind_names = {
    "joined_word",    "nine_characters", "declared_twice",
    "capital_letter", "comment",         "odd_relation"};
static_assert(static_cast<std::size_t>(hint_kind::ODD_RELATION) + 1 == hint_kind_names.size());

constexpr std::size_t hint_text_capacity = 24;
constexpr std::size_t hint_capacity = 32;

struct hint {
  hint_kind kind = hint_kind::JOINED_WORD;
  source_span at;
  // The declaration the name is taken for (NINE_CHARACTERS, DECLARED_TWICE).
  source_span other;
  // The word as written, or its first hint_text_capacity characters: the joined word, the name's
  // 9 characters, the word with the capital letter, the comment's opening.
  std::array<char, hint_text_capacity> text{};
  std::int32_t text_length = 0;
  // JOINED_WORD: the word's length in characters and how many of them stand before the last
  // line end inside it (0 when the symbol is cut only by a form feed).
  std::int32_t word_length = 0;
  std::int32_t split = 0;

  std::string_view word() const { return {text.data(), static_cast<std::size_t>(text_length)}; }
};

// How a scanned name was spelt past the characters that count: its full length and a hash of
// the characters after the 9th.
struct name_spelling {
  std::int32_t length = 0;
  std::uint32_t tail = 0;

  bool operator==(const name_spelling&) const = default;
};

// The hints found so far; those past the capacity are only counted.
struct hint_list {
  std::array<hint, hint_capacity> items{};
  std::int32_t count = 0;
  std::int64_t dropped = 0;
  // The capital letters already covered by a hint reach up to this offset.
  std::int64_t capitals_end = -1;
  // An `odd` whose expression may still be going on, and the parentheses open inside it.
  bool after_odd = false;
  std::int32_t odd_parentheses = 0;
  source_span odd_at;
};

// Called by the scanner for a symbol whose bytes are more than its `characters`.
void hint_joined(compiler_state& s, std::int32_t characters);

// Called by the scanner after a one-character symbol that may open something comment-like or
// that is no symbol at all: `c` is that character, current_char the one after it.
void hint_odd_character(compiler_state& s, char c);

// Called by the scanner for every symbol while an `odd` may be followed by a relation: after
// `odd`, symbols that can make up an expression keep it going; a relation outside the
// expression's parentheses is the hint, and any other symbol ends the watch.
void hint_after_odd(compiler_state& s);

// Called when current_ident is declared as entry `index`, and when a lookup of current_ident
// found entry `index`.
void hint_declared(compiler_state& s, std::int32_t index);
void hint_found(compiler_state& s, std::int32_t index);

// What the hint means, in one line without its position or line end.
void describe_hint(const hint& h, output_sink& to);

}  // namespace pl0
