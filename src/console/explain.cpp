#include "console/explain.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "compiler/code.h"
#include "driver/characters.h"
#include "lexer/error_texts.h"
#include "platform/platform.h"

namespace pl0 {
namespace {

// An excerpt shows at most this many bytes of the line before the symbol and after its start, so
// that a line of any length costs the same.
constexpr std::int64_t context_bytes = 64;
constexpr int tab_width = 8;

bool can_read_again(const source_text& text) {
  if (text.fd < 0) return true;
  return platform::is_regular_file(text.fd);
}

std::size_t read_at(const source_text& text, std::int64_t offset, char* to, std::size_t n) {
  if (offset < 0) return 0;
  if (text.fd < 0) {
    const auto start = static_cast<std::size_t>(offset);
    if (start >= text.memory.size()) return 0;
    const std::size_t got = std::min(n, text.memory.size() - start);
    std::memcpy(to, text.memory.data() + start, got);
    return got;
  }
  std::size_t got = 0;
  while (got < n) {
    const std::ptrdiff_t r =
        platform::read_at(text.fd, to + got, n - got, offset + static_cast<std::int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Writes byte c as it is shown at display column `column`; returns the columns it takes. A tab
// becomes blanks up to the next tab stop, a byte that is not printable ASCII "\xNN".
int show_byte(output_sink* to, unsigned char c, int column) {
  if (c == '\t') {
    const int width = tab_width - column % tab_width;
    if (to != nullptr) to->blanks(width);
    return width;
  }
  if (c >= 0x20 && c < 0x7f) {
    if (to != nullptr) to->put(static_cast<char>(c));
    return 1;
  }
  if (to != nullptr) {
    constexpr char hex[] = "0123456789abcdef";
    const char escaped[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
    to->write({escaped, 4});
  }
  return 4;
}

// The source line of `at`, or as much of it as lies near the symbol, and a caret under the
// symbol's first byte.
void excerpt(output_sink& to, const source_text& text, const source_span& at) {
  const std::int64_t line_start = at.offset - (at.column - 1);
  const std::int64_t from = std::max(line_start, at.offset - context_bytes);
  // At most context_bytes from the symbol's start are shown; two bytes more tell whether the
  // line goes on past them, a CR LF there included.
  const auto shown = static_cast<std::size_t>(
      std::clamp<std::int64_t>(at.offset - from + context_bytes, 0, 2 * context_bytes));
  std::array<char, 2 * context_bytes + 2> bytes;
  const std::size_t got = read_at(text, from, bytes.data(), shown + 2);
  std::size_t end =
      static_cast<std::size_t>(std::find(bytes.begin(), bytes.begin() + got, '\n') - bytes.begin());
  if (end < got && end > 0 && bytes[end - 1] == '\r') --end;  // CR LF ends the line
  const bool goes_on = end > shown;
  end = std::min(end, shown);
  const auto caret = static_cast<std::size_t>(at.offset - from);

  to.write("    ");
  int column = 0;
  int caret_column = -1;
  if (from > line_start) {
    to.write("...");
    column += 3;
  }
  for (std::size_t i = 0; i < end; ++i) {
    if (i == caret) caret_column = column;
    column += show_byte(&to, static_cast<unsigned char>(bytes[i]), column);
  }
  if (caret_column < 0) caret_column = column;
  if (goes_on) to.write("...");
  to.line_end();
  to.write("    ");
  to.blanks(caret_column);
  to.put('^');
  to.line_end();
}

// The construct's text in backquotes, as much of it as a short note can show.
void spelling(output_sink& to, const source_text& text, const source_span& at) {
  constexpr std::size_t shown = 32;
  std::array<char, shown> bytes;
  const std::size_t got =
      read_at(text, at.offset, bytes.data(), std::min<std::size_t>(shown, at.length));
  to.put('`');
  int column = 0;
  for (std::size_t i = 0; i < got; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n' || c == '\r') continue;  // a name joined across a line end
    column += show_byte(&to, c, column);
  }
  if (at.length > static_cast<std::int64_t>(shown)) to.write("...");
  to.put('`');
}

void where(output_sink& to, const char* name, const source_span& at) {
  to.write(name);
  to.put(':');
  write_int(to, at.line);
  to.put(':');
  write_int(to, at.column);
  to.write(": ");
}

void explain_error(output_sink& to, const char* name, const compile_error& e) {
  where(to, name, e.at);
  to.write("error ");
  write_int(to, e.number);
  to.write(": ");
  to.write(error_meaning(e.number));
  to.line_end();
}

void explain_hint(output_sink& to, const char* name, const hint& h) {
  where(to, name, h.at);
  to.write("warning: ");
  describe_hint(h, to);
  to.line_end();
}

// Errors and hints in the order of their places in the text; an error before a hint at the same
// place.
void explain_compile(compiler_state& s, const source_text& text, bool with_lines, const char* name,
                     output_sink& to) {
  const std::int32_t errors =
      std::min<std::int32_t>(s.error_count, static_cast<std::int32_t>(s.errors.size()));
  const std::int32_t hints = s.hints.count;
  std::int32_t e = 0;
  std::int32_t h = 0;
  while (e < errors || h < hints) {
    const compile_error* error = e < errors ? &s.errors[static_cast<std::size_t>(e)] : nullptr;
    const hint* next_hint = h < hints ? &s.hints.items[static_cast<std::size_t>(h)] : nullptr;
    source_span at;
    if (error != nullptr && (next_hint == nullptr || error->at.offset <= next_hint->at.offset)) {
      explain_error(to, name, *error);
      at = error->at;
      ++e;
    } else {
      explain_hint(to, name, *next_hint);
      at = next_hint->at;
      ++h;
    }
    if (with_lines) excerpt(to, text, at);
  }
  if (s.hints.dropped > 0) {
    to.write(name);
    to.write(": warning: ");
    write_int(to, s.hints.dropped);
    to.write(s.hints.dropped == 1 ? " more hint not shown\n" : " more hints not shown\n");
  }
}

bool in_code(const compiler_state& s, std::int32_t index) {
  return index >= 0 && index < s.code_index && index <= code_max;
}

// " (OPR 0 5)": the instruction at `index` as the listing names it.
void instruction_words(const compiler_state& s, std::int32_t index, output_sink& to) {
  const instruction& code = s.code_store[static_cast<std::size_t>(index)];
  const auto& mnemonic = s.mnemonics[static_cast<std::size_t>(code.operation)];
  to.write(" (");
  to.write(trimmed(mnemonic));
  to.put(' ');
  write_int(to, code.level_difference);
  to.put(' ');
  write_int(to, code.argument);
  to.put(')');
}

void explain_failure(compiler_state& s, const source_text& text, bool with_lines, const char* name,
                     output_sink& to) {
  const machine_failure& f = s.failure;
  to.write(failure_before);
  write_int(to, f.code_index);
  if (in_code(s, f.code_index)) instruction_words(s, f.code_index, to);
  to.write(": ");
  write_failure_cause(f, to);
  to.line_end();
  if (!in_code(s, f.code_index)) return;
  const source_span construct = instruction_place(s, f.code_index);
  where(to, name, construct);
  to.write("note: instruction ");
  write_int(to, f.code_index);
  to.write(" was generated for ");
  if (with_lines) {
    spelling(to, text, construct);
    to.line_end();
    excerpt(to, text, construct);
  } else {
    to.write("the construct here\n");
  }
}

constexpr std::int64_t characters_named = 16;

void write_hex(output_sink& to, std::uint32_t value, int digits) {
  constexpr char hex[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) to.put(hex[(value >> shift) & 15]);
}

// "U+2013 EN DASH, bytes E2 80 93, at 3:12"; of bytes that are no UTF-8, "byte E9 (not UTF-8)",
// with the Latin-1 character's name where the table has one.
void write_character(output_sink& to, const unsigned char* bytes, const utf8_character& c,
                     std::int64_t line, std::int64_t column) {
  to.write("    ");
  if (c.length == 0) {
    to.write("byte ");
    write_hex(to, bytes[0], 2);
    to.write(" (not UTF-8");
    // A file of Latin-1 text, or a no-break space typed into the page, which sends it as one byte.
    if (const character_info* latin1 = character_named(bytes[0])) {
      to.write("; in Latin-1 U+00");
      write_hex(to, bytes[0], 2);
      to.put(' ');
      to.write(latin1->name);
    }
    to.put(')');
  } else {
    to.write("U+");
    write_hex(to, c.code, c.code > 0xFFFF ? 6 : 4);
    if (const character_info* named = character_named(c.code)) {
      to.put(' ');
      to.write(named->name);
    }
    to.write(c.length == 1 ? ", byte" : ", bytes");
    for (int i = 0; i < c.length; ++i) {
      to.put(' ');
      write_hex(to, bytes[i], 2);
    }
  }
  to.write(", at ");
  write_int(to, line);
  to.put(':');
  write_int(to, column);
  to.line_end();
}

// The bytes outside printable ASCII (a tab and the line ends aside), read as UTF-8 and named: a
// dash or a quote pasted from a document looks right in an editor and is no symbol here.
void explain_characters(const source_text& text, const char* name, output_sink& to) {
  constexpr std::size_t piece = 16384;
  // Three bytes past the piece complete a character that begins at its end.
  std::array<unsigned char, piece + 3> bytes;
  std::int64_t offset = 0;
  std::int64_t line = 1;
  std::int64_t line_start = 0;
  std::int64_t count = 0;
  for (;;) {
    const std::size_t got =
        read_at(text, offset, reinterpret_cast<char*>(bytes.data()), bytes.size());
    if (got == 0) break;
    const std::size_t here = std::min(got, piece);
    std::size_t i = 0;
    while (i < here) {
      const unsigned char b = bytes[i];
      if (plain_byte(b)) {
        if (b == '\n') {
          ++line;
          line_start = offset + static_cast<std::int64_t>(i) + 1;
        }
        ++i;
        continue;
      }
      const utf8_character c = decode_utf8(bytes.data() + i, got - i);
      if (count == 0) {
        to.write(name);
        to.write(
            ": note: the source holds characters outside printable ASCII, none of them a "
            "symbol of the language:\n");
      }
      if (count < characters_named) {
        write_character(to, bytes.data() + i, c, line,
                        offset + static_cast<std::int64_t>(i) - line_start + 1);
      }
      ++count;
      i += static_cast<std::size_t>(c.length > 0 ? c.length : 1);
    }
    offset += static_cast<std::int64_t>(i);
  }
  if (count > characters_named) {
    to.write("    and ");
    write_int(to, count - characters_named);
    to.write(" more\n");
  }
}

// The compile's early endings get a sentence of their own; the others speak for themselves.
void explain_ending(run_ending ending, std::int32_t nesting_bound, const char* name,
                    output_sink& to) {
  if (ending_of(ending).before.empty()) return;
  to.write(name);
  to.write(": ");
  write_ending_sentence(ending, nesting_bound, to);
  to.line_end();
}

}  // namespace

source_span instruction_place(const compiler_state& s, std::int32_t index) {
  return s.code_constructs[static_cast<std::size_t>(index)];
}

void explain_stop(compiler_state& s, const source_text& text, const char* name, output_sink& to) {
  if (!in_code(s, s.stopped_at)) return;
  const source_span origin = instruction_place(s, s.stopped_at);
  where(to, name, origin);
  to.write("note: the next instruction was ");
  write_int(to, s.stopped_at);
  instruction_words(s, s.stopped_at, to);
  to.write(", generated for ");
  if (can_read_again(text)) {
    spelling(to, text, origin);
    to.line_end();
    excerpt(to, text, origin);
  } else {
    to.write("the construct here\n");
  }
}

void write_int(output_sink& to, std::int64_t value) {
  std::array<char, 24> digits;
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  to.write({digits.data(), static_cast<std::size_t>(result.ptr - digits.data())});
}

void explain_run(compiler_state& s, const source_text& text, const char* name, output_sink& to) {
  const bool with_lines = can_read_again(text);
  explain_compile(s, text, with_lines, name, to);
  if (s.ending == run_ending::RUNTIME_FAILURE) explain_failure(s, text, with_lines, name, to);
  explain_ending(s.ending, s.nesting_bound, name, to);
  if (with_lines) explain_characters(text, name, to);
}

}  // namespace pl0
