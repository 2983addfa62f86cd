#include "lsp/diagnostics.h"

#include <algorithm>

#include "driver/compilation.h"
#include "driver/compiler_state.h"
#include "driver/endings.h"
#include "driver/output_sink.h"
#include "lexer/error_texts.h"
#include "lexer/hints.h"

namespace pl0::lsp {
namespace {

// The span's bytes; a place of no length (a hint's, the end of the text) takes the character
// there, if there is one on the line, so that an editor has something to underline.
finding at_span(const source_span& at, std::string_view text) {
  finding f;
  const auto size = static_cast<std::int64_t>(text.size());
  f.offset = static_cast<std::size_t>(std::clamp<std::int64_t>(at.offset, 0, size));
  f.length = static_cast<std::size_t>(
      std::clamp<std::int64_t>(at.length, 0, size - static_cast<std::int64_t>(f.offset)));
  if (f.length == 0 && f.offset < text.size() && text[f.offset] != '\n' && text[f.offset] != '\r') {
    f.length = 1;
  }
  // A byte of a character is the whole character.
  while (f.length > 0 && f.offset + f.length < text.size() &&
         (static_cast<unsigned char>(text[f.offset + f.length]) & 0xc0) == 0x80) {
    ++f.length;
  }
  return f;
}

std::string hint_words(const hint& h) {
  std::string words;
  {
    output_sink to(words);
    describe_hint(h, to);
    to.flush();
  }
  return words;
}

std::string ending_words(run_ending ending, std::int32_t nesting_bound) {
  std::string words;
  output_sink to(words);
  write_ending_sentence(ending, nesting_bound, to);
  to.flush();
  return words;
}

}  // namespace

std::vector<finding> diagnose(std::string_view text) {
  compilation c(text);
  compiler_state& s = c.state();
  std::vector<finding> found;
  const std::int32_t errors =
      std::min<std::int32_t>(s.error_count, static_cast<std::int32_t>(s.errors.size()));
  for (std::int32_t i = 0; i < errors; ++i) {
    const compile_error& e = s.errors[static_cast<std::size_t>(i)];
    finding f = at_span(e.at, text);
    f.code = e.number;
    f.message = std::string(error_meaning(e.number));
    found.push_back(std::move(f));
  }
  for (std::int32_t i = 0; i < s.hints.count; ++i) {
    const hint& h = s.hints.items[static_cast<std::size_t>(i)];
    finding f = at_span(h.at, text);
    f.level = severity::WARNING;
    f.code = std::string(hint_kind_names[static_cast<std::size_t>(h.kind)]);
    f.message = hint_words(h);
    found.push_back(std::move(f));
  }
  // Errors and hints by place, an error before a hint at the same place, as --explain has them.
  std::stable_sort(found.begin(), found.end(),
                   [](const finding& a, const finding& b) { return a.offset < b.offset; });
  if (!c.compiled() && !ending_of(s.ending).before.empty()) {
    // Where the compile stopped: the 31st error's place, else the symbol it was at.
    const source_span at = s.ending == run_ending::TOO_MANY_ERRORS && s.error_count > error_limit
                               ? s.errors[error_limit].at
                               : s.symbol_span;
    finding f = at_span(at, text);
    f.code = std::string(ending_of(s.ending).name);
    f.message = ending_words(s.ending, s.nesting_bound);
    found.push_back(std::move(f));
  }
  return found;
}

nlohmann::json position_json(position p) {
  return {{"line", p.line}, {"character", p.character}};
}

nlohmann::json range_json(const text_lines& lines, std::size_t from, std::size_t to,
                          position_encoding e) {
  return {{"start", position_json(lines.at(from, e))}, {"end", position_json(lines.at(to, e))}};
}

nlohmann::json diagnostics_json(const std::vector<finding>& findings, const text_lines& lines,
                                position_encoding e) {
  nlohmann::json list = nlohmann::json::array();
  for (const finding& f : findings) {
    list.push_back({{"range", range_json(lines, f.offset, f.offset + f.length, e)},
                    {"severity", static_cast<int>(f.level)},
                    {"code", f.code},
                    {"source", "pl0"},
                    {"message", f.message}});
  }
  return list;
}

}  // namespace pl0::lsp
