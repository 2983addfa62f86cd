/*
 * Gathers advice about doubtful source text in s.hints and puts it into words. The functions
 * called while scanning and declaring compare spans, spellings and the symbol just read, and pass
 * what they find to add; describe_hint turns one stored hint into a sentence. A hint copies its
 * text, so it does not depend on the scanner's buffers, which are overwritten. The scanner must
 * have set the symbol, the start of its span and the character read ahead before it calls in here.
 */
#include "lexer/hints.h"

#include <algorithm>

#include "driver/compiler_state.h"
#include "driver/output_sink.h"

namespace pl0 {
namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Past the capacity a hint is dropped but counted, so the list keeps the earliest 32.
void add(compiler_state& s, const hint& h) {
  hint_list& list = s.hints;
  if (list.count < static_cast<std::int32_t>(hint_capacity)) {
    list.items[static_cast<std::size_t>(list.count++)] = h;
  } else {
    ++list.dropped;
  }
}

void set_text(hint& h, std::string_view text) {
  const std::size_t n = std::min(text.size(), h.text.size());
  std::copy_n(text.data(), n, h.text.data());
  h.text_length = static_cast<std::int32_t>(n);
}

hint name_hint(compiler_state& s, hint_kind kind, std::int32_t other) {
  hint h;
  h.kind = kind;
  h.at = s.ident_span;
  h.other = s.entry_span[static_cast<std::size_t>(other)];
  set_text(h, trimmed(s.current_ident));
  return h;
}

bool in_table(std::int32_t index) {
  return index >= 1 && index <= table_max;
}

void position_of(output_sink& to, const source_span& at) {
  to.number(static_cast<std::int32_t>(at.line), 1);
  to.put(':');
  to.number(static_cast<std::int32_t>(at.column), 1);
}

void quoted(output_sink& to, std::string_view text) {
  to.put('`');
  to.write(text);
  to.put('`');
}

}  // namespace

void hint_joined(compiler_state& s, std::int32_t characters) {
  hint h;
  h.kind = hint_kind::JOINED_WORD;
  h.at = s.symbol_span;
  h.word_length = characters;
  switch (s.current_symbol) {
    case symbol::NUMBER: {
      // A scanned number is never negative.
      std::array<char, 12> buffer{};
      // Digits are filled in from the back: 305 writes 5, 0, 3 and leaves at on index 9. The loop
      // body runs once even for 0, giving the text 0.
      std::uint32_t magnitude = static_cast<std::uint32_t>(s.current_number);
      std::size_t at = buffer.size();
      do {
        buffer[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude != 0);
      set_text(h, {buffer.data() + at, buffer.size() - at});
      break;
    }
    case symbol::BECOMES:
    case symbol::LEQ:
    case symbol::GEQ:
      set_text(h, symbol_spelling(s.current_symbol));
      break;
    default:
      set_text(h, trimmed(s.current_ident));
      break;
  }
  // The characters on the symbol's last line are those up to its last character's column.
  if (s.char_count >= 2) {
    // The character read ahead is at char_count - 1, so the symbol's last one is at char_count -
    // 2. For be at a line's end and gin on the next, characters is 5 and the last column 3, which
    // gives split 2.
    const source_span last =
        s.source_file.span_in_taken(static_cast<std::size_t>(s.char_count - 2));
    if (last.line > h.at.line && last.column < characters) {
      h.split = characters - static_cast<std::int32_t>(last.column);
    }
  }
  add(s, h);
}

void hint_odd_character(compiler_state& s, char c) {
  hint h;
  h.at = s.symbol_span;
  const char next = s.current_char;
  if (c >= 'A' && c <= 'Z') {
    if (h.at.offset < s.hints.capitals_end) return;
    h.kind = hint_kind::CAPITAL_LETTER;
    // The word it stands in, as far as the current chunk shows it.
    std::array<char, hint_text_capacity> word{};
    std::size_t n = 0;
    word[n++] = c;
    // c has been consumed, so the word goes on with current_char, which stands at char_count - 1.
    for (std::int32_t i = s.char_count - 1; i < s.line_length && n < word.size(); ++i) {
      const char w = s.line_buffer[static_cast<std::size_t>(i)];
      if (!is_word_char(w)) break;
      word[n++] = w;
    }
    set_text(h, {word.data(), n});
    // For BEgin at offset 10 this becomes 15, so the E at 11 adds no hint of its own.
    s.hints.capitals_end = h.at.offset + static_cast<std::int64_t>(n);
  } else if (c == '{' || (c == '(' && next == '*') || (c == '/' && (next == '/' || next == '*')) ||
             (c == '-' && next == '-')) {
    h.kind = hint_kind::COMMENT;
    const char opening[2] = {c, next};
    set_text(h, {opening, c == '{' ? 1u : 2u});
  } else {
    return;
  }
  add(s, h);
}

void hint_after_odd(compiler_state& s) {
  hint_list& list = s.hints;
  switch (s.current_symbol) {
    case symbol::ODDSYM:
      list.after_odd = true;
      list.odd_parentheses = 0;
      list.odd_at = s.symbol_span;
      return;
    case symbol::IDENT:
    case symbol::NUMBER:
    case symbol::PLUS:
    case symbol::MINUS:
    case symbol::TIMES:
    case symbol::SLASH:
      return;
    case symbol::LPAREN:
      ++list.odd_parentheses;
      return;
    case symbol::RPAREN:
      // A parenthesis that the expression after odd did not open belongs to an enclosing one, so
      // the expression ends here.
      if (--list.odd_parentheses < 0) list.after_odd = false;
      return;
    default:
      break;
  }
  // Cleared before the relation is examined, so one odd gives at most one hint. In odd x = 0 the x
  // keeps the watch going and the = ends it with a hint; a relation inside open parentheses ends
  // it without one.
  list.after_odd = false;
  const symbol sym = s.current_symbol;
  const bool relation = sym == symbol::EQL || sym == symbol::NEQ || sym == symbol::LSS ||
                        sym == symbol::LEQ || sym == symbol::GTR || sym == symbol::GEQ;
  if (!relation || list.odd_parentheses != 0) return;
  hint h;
  h.kind = hint_kind::ODD_RELATION;
  h.at = s.symbol_span;
  h.other = list.odd_at;
  add(s, h);
}

void hint_declared(compiler_state& s, std::int32_t index) {
  if (!in_table(index)) return;
  const auto at = static_cast<std::size_t>(index);
  // Recorded even when no hint follows, since later lookups compare their spelling with it.
  s.entry_span[at] = s.ident_span;
  s.entry_spelling[at] = s.ident_spelling;
  // Only the nearest visible entry of that name matters: it is the one hidden by this one.
  for (std::int32_t j = index - 1; j >= 1; --j) {
    const auto k = static_cast<std::size_t>(j);
    if (s.entry_hidden[k] || s.identifier_table[k].name != s.current_ident) continue;
    // The names are equal here, so a difference lies past the 9th character: temperature and
    // temperatures share temperatu but have lengths 11 and 12.
    const bool same_spelling = s.entry_spelling[k] == s.ident_spelling;
    if (!same_spelling) {
      // Marks the earlier entry, so that hint_found does not report it again.
      s.entry_hinted[k] = true;
      add(s, name_hint(s, hint_kind::NINE_CHARACTERS, j));
    } else if (s.entry_block[k] == s.current_block) {
      // The same name in another block merely hides the outer one and gets no hint.
      add(s, name_hint(s, hint_kind::DECLARED_TWICE, j));
    }
    return;
  }
}

void hint_found(compiler_state& s, std::int32_t index) {
  if (!in_table(index)) return;
  const auto at = static_cast<std::size_t>(index);
  // One hint per entry is enough: the first use with another spelling reports it, later ones
  // return here.
  if (s.entry_hinted[at] || s.entry_spelling[at] == s.ident_spelling) return;
  s.entry_hinted[at] = true;
  add(s, name_hint(s, hint_kind::NINE_CHARACTERS, index));
}

void describe_hint(const hint& h, output_sink& to) {
  const std::string_view word = h.word();
  switch (h.kind) {
    case hint_kind::JOINED_WORD:
      // Splitting needs the complete word. With 12 characters of which 9 are stored, the second
      // wording is used and the word is followed by three dots.
      if (h.split > 0 && h.split < h.word_length &&
          h.word_length <= static_cast<std::int32_t>(word.size())) {
        const auto split = static_cast<std::size_t>(h.split);
        quoted(to, word.substr(0, split));
        to.write(" at the end of a line and ");
        quoted(to, word.substr(split));
        to.write(" on the next are read as one word, ");
        quoted(to, word);
        to.write(": a line end does not separate symbols");
      } else {
        quoted(to, word);
        if (h.word_length > static_cast<std::int32_t>(word.size())) to.write("...");
        to.write(" runs across a line end, which does not separate symbols");
      }
      return;
    case hint_kind::NINE_CHARACTERS:
      to.write("this name and the one declared at ");
      position_of(to, h.other);
      to.write(" agree in their first 9 characters, ");
      quoted(to, word);
      to.write(", and only those count: they are the same name");
      return;
    case hint_kind::DECLARED_TWICE:
      quoted(to, word);
      to.write(" is declared twice in this block (first at ");
      position_of(to, h.other);
      to.write("); the later declaration is the one used from here on");
      return;
    case hint_kind::CAPITAL_LETTER: {
      quoted(to, word);
      to.write(
          " has a capital letter, which is no letter here: names and reserved words are "
          "lower case (");
      std::array<char, hint_text_capacity> lower{};
      std::transform(word.begin(), word.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      });
      quoted(to, {lower.data(), word.size()});
      to.put(')');
      return;
    }
    case hint_kind::COMMENT:
      quoted(to, word);
      to.write(" looks like the start of a comment, but the language has no comments");
      return;
    case hint_kind::ODD_RELATION:
      to.write("`odd` (at ");
      position_of(to, h.other);
      to.write(
          ") is a condition by itself and takes no relation: `odd x` is true when x is odd; "
          "to compare, leave out `odd`");
      return;
  }
}

}  // namespace pl0
