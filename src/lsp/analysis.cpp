/*
 * Compiles a document once and answers an editor's questions about it: hover, definition,
 * references and rename. While the compiler runs, a listener records symbols, name lookups,
 * constructs and the moments at which names appear and vanish; the constructor then joins these
 * with the compiler's name table. Queries turn a position into a byte offset, find the name entry
 * there and read the stored results. Entries count from 1 while the vectors built from them start
 * at 0, so entry e lies at index e - 1. Moments are ticks, one per compiler event, which lets
 * rename work out afterwards what was visible at a given use.
 */
#include "lsp/analysis.h"

#include <algorithm>
#include <array>
#include <climits>

#include "driver/compilation.h"
#include "driver/compiler_state.h"
#include "driver/output_sink.h"
#include "lexer/scanner.h"
#include "lexer/symbols.h"

namespace pl0::lsp {

namespace {

constexpr int listing_index_width = 4;  // as TAB.SYM writes the code

// Filters what goes into constructs_. A block is not among them, so hovering over code describes a
// statement or a part of one, not a whole block.
bool is_construct_with_code(parse_procedure p) {
  switch (p) {
    case parse_procedure::STATEMENT:
    case parse_procedure::CONDITION:
    case parse_procedure::EXPRESSION:
    case parse_procedure::TERM:
    case parse_procedure::FACTOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Gathers, while the compiler works, what the answers are read from afterwards.
class analysis_listener final : public compile_listener {
 public:
  explicit analysis_listener(document_analysis& d) : d_(d) {}

  void happened(const compile_event& e) override {
    // Counts every event, also those ignored below, so that two ticks compare in the order in
    // which things happened.
    ++tick_;
    switch (e.kind) {
      case compile_event_kind::SYMBOL:
        symbols_.push_back(
            {e.at.offset, static_cast<std::int32_t>(std::min<std::int64_t>(e.at.length, INT32_MAX)),
             e.sym});
        // Taken after the push, so this is the index of the `procedure` symbol itself.
        if (e.sym == symbol::PROCSYM) last_procedure_symbol_ = current_symbol();
        return;
      case compile_event_kind::ENTERED:
        // The symbol read last is the construct's first one, and code_count_ is the index its
        // first instruction will get. The entry stays -1 until placed binds a procedure to the
        // block.
        open_.push_back({e.procedure, current_symbol(), code_count_, -1});
        return;
      case compile_event_kind::LEFT:
        left();
        return;
      case compile_event_kind::NAME_ENTERED:
        entered(e);
        return;
      case compile_event_kind::NAME_PLACED:
        placed(e);
        return;
      case compile_event_kind::LOOKUP:
        // use_at searches these by binary search, so they have to arrive in ascending order of
        // offset. An index of 0 records a lookup that found no declaration.
        d_.uses_.push_back(
            {e.at.offset, e.at.length, e.index, tick_, std::string(trimmed(e.name))});
        return;
      case compile_event_kind::EMITTED:
        // One past the highest instruction seen so far, so a construct's code is the half-open
        // range from its code_first to the count when it is left.
        code_count_ = std::max(code_count_, e.index + 1);
        return;
      case compile_event_kind::HIDDEN:
        // The main block hides every name at its end again: the first hiding counts.
        for (std::int32_t i = e.index; i <= e.value; ++i) {
          entry_times& t = grow(i);
          if (t.hidden_tick < 0) t.hidden_tick = tick_;
        }
        return;
      default:
        return;
    }
  }

  // Per entry: when it was entered and hidden; for a procedure, its `procedure` symbol and
  // where its block ends.
  struct entry_times {
    // In these fields -1 means that the event has not been seen; visible and the constructor test
    // for it.
    std::int64_t declared_tick = -1;
    std::int64_t hidden_tick = -1;
    std::int64_t keyword_symbol = -1;
    bool block_bound = false;
    std::int64_t block_end = -1;
  };

  const std::vector<document_analysis::scanned>& symbols() const { return symbols_; }
  const std::vector<entry_times>& entries() const { return entries_; }

 private:
  struct open_construct {
    parse_procedure procedure;
    std::int64_t first_symbol;
    std::int32_t code_first;
    std::int32_t entry;  // a block's procedure, once its name is placed
  };

  std::int64_t current_symbol() const { return static_cast<std::int64_t>(symbols_.size()) - 1; }

  // The bytes of symbols first to end - 1; empty at first's start when end is first.
  std::pair<std::int64_t, std::int64_t> span_of(std::int64_t first, std::int64_t end) const {
    // A construct entered before any symbol was read has first = -1. It gets an empty span at the
    // last known symbol instead of an index out of range.
    if (first < 0 || first >= static_cast<std::int64_t>(symbols_.size())) {
      const std::int64_t at = symbols_.empty() ? 0 : symbols_.back().offset;
      return {at, at};
    }
    const std::int64_t start = symbols_[static_cast<std::size_t>(first)].offset;
    if (end <= first) return {start, start};
    const document_analysis::scanned& last = symbols_[static_cast<std::size_t>(end - 1)];
    return {start, last.offset + last.length};
  }

  // Returns the times of entry i, adding unset ones up to it if needed. The reference lasts until
  // the next call that enlarges the vector, so callers use it at once. A negative index is treated
  // as 0.
  entry_times& grow(std::int32_t i) {
    const auto at = static_cast<std::size_t>(std::max(i, 0));
    if (entries_.size() <= at) entries_.resize(at + 1);
    return entries_[at];
  }

  void entered(const compile_event& e) {
    entry_times& t = grow(e.index);
    t.declared_tick = tick_;
    // Copied now, because a procedure nested in this one will overwrite last_procedure_symbol_
    // with its own keyword.
    if (e.name_kind == ident_kind::OPROCEDURE) t.keyword_symbol = last_procedure_symbol_;
  }

  // A block whose procedure has no name of its own places the entry before it (which may be
  // another procedure's): only a procedure's first placing binds it to the block.
  void placed(const compile_event& e) {
    // The placing belongs to the innermost open construct, so it counts only when that is a block.
    if (open_.empty() || open_.back().procedure != parse_procedure::BLOCK) return;
    if (open_.back().entry >= 0 || e.name_kind != ident_kind::OPROCEDURE) return;
    entry_times& t = grow(e.index);
    if (t.block_bound) return;
    t.block_bound = true;
    open_.back().entry = e.index;
  }

  void left() {
    if (open_.empty()) return;
    const open_construct c = open_.back();
    open_.pop_back();
    // The current symbol is the first one after the construct.
    const std::int64_t end = current_symbol();
    // The end is exclusive, which leaves out the symbol already read past the construct. For `x :=
    // 1;` with x as symbol 4 at offset 20, first is 4 and the semicolon is symbol 7, so the span
    // covers symbols 4 to 6, bytes 20 up to 26.
    const auto [from, to] = span_of(c.first_symbol, end);
    // A construct that took no symbol and made no code has nothing to show (an empty
    // statement); a document of millions of them keeps none.
    if (is_construct_with_code(c.procedure) && (from != to || c.code_first != code_count_)) {
      const bool opens_with_begin =
          c.first_symbol >= 0 && end > c.first_symbol &&
          symbols_[static_cast<std::size_t>(c.first_symbol)].sym == symbol::BEGINSYM;
      d_.constructs_.push_back(
          {c.procedure, from, to, c.code_first, code_count_, opens_with_begin});
    }
    // Entry 0 and the unbound -1 are passed over, so a block without a procedure of its own, such
    // as the main one, records no end.
    if (c.procedure == parse_procedure::BLOCK && c.entry > 0) grow(c.entry).block_end = to;
  }

  document_analysis& d_;
  std::int64_t tick_ = 0;
  std::int32_t code_count_ = 0;
  std::int64_t last_procedure_symbol_ = -1;
  std::vector<document_analysis::scanned> symbols_;
  std::vector<open_construct> open_;
  std::vector<entry_times> entries_;
};

namespace {

// Lines end as the protocol ends them: at LF, CR LF or a CR alone.
std::vector<std::int64_t> line_starts_of(std::string_view text) {
  std::vector<std::int64_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The CR of a CR LF is skipped and its LF starts the new line, so the pair counts once. For
    // "a", CR LF, "b", CR, "c" the starts are 0, 3 and 5. The compiler's own line numbers count LF
    // only, which is why positions here are worked out from byte offsets.
    const bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if ((text[i] == '\n' || text[i] == '\r') && !crlf) {
      starts.push_back(static_cast<std::int64_t>(i) + 1);
    }
  }
  return starts;
}

}  // namespace

// Gives the offset of the line's terminator, or the end of the text for the last line, which has
// none. With CR LF it is the offset of the CR.
std::int64_t document_analysis::line_end(std::size_t line) const {
  if (line + 1 >= line_starts_.size()) return static_cast<std::int64_t>(text_.size());
  std::int64_t end = line_starts_[line + 1] - 1;
  // Comparing with the line's start keeps end - 1 from falling below zero when the text begins
  // with an LF.
  if (text_[static_cast<std::size_t>(end)] == '\n' && end > line_starts_[line] &&
      text_[static_cast<std::size_t>(end - 1)] == '\r') {
    --end;
  }
  return end;
}

text_position document_analysis::position_of(std::int64_t offset) const {
  offset = std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text_.size()));
  const auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  const auto line = static_cast<std::size_t>(after - line_starts_.begin()) - 1;
  return {static_cast<std::int32_t>(line), static_cast<std::int32_t>(offset - line_starts_[line])};
}

// A position outside the text is moved to the nearest place on its line, or to the start or end of
// the text. Callers that must not answer for such a position convert the result back with
// position_of and compare it with p.
std::int64_t document_analysis::offset_of(text_position p) const {
  if (p.line < 0) return 0;
  const auto line = static_cast<std::size_t>(p.line);
  if (line >= line_starts_.size()) return static_cast<std::int64_t>(text_.size());
  const std::int64_t start = line_starts_[line];
  return std::clamp<std::int64_t>(start + std::max(p.column, 0), start, line_end(line));
}

text_range document_analysis::range_of(std::int64_t from, std::int64_t to) const {
  return {position_of(from), position_of(to)};
}

document_analysis::document_analysis(std::string_view text)
    : text_(text), line_starts_(line_starts_of(text_)) {
  analysis_listener listener(*this);
  // The events fire during this compile and append to uses_ and constructs_ directly. The
  // listener's symbols and entry times stay in it and are read further down, so it has to live
  // until the end of the constructor.
  compiled_ = std::make_unique<compilation>(text_, &listener);
  compiler_state& s = compiled_->state();

  for (std::int32_t i = 0; i < compiled_->code_size(); ++i) {
    std::string line;
    output_sink sink(line);
    write_instruction(s, sink, i, listing_index_width);
    sink.flush();
    code_text_.push_back(std::move(line));
  }

  const auto& times = listener.entries();
  const std::int32_t count = compiled_->name_count();
  // Each round appends once to names_, declared_tick_, hidden_tick_ and procedure_ranges_. They
  // must stay equally long, because an entry's index in one is used for the others.
  for (std::int32_t i = 1; i <= count; ++i) {
    const name_info info = compiled_->name(i);
    const source_span& at = s.entry_span[static_cast<std::size_t>(i)];
    declared_name n;
    n.entry = i;
    // The name is the compiler's stored form, which lookups and clash tests compare; the spelling
    // is taken from the source and may be longer.
    n.name = std::string(info.name);
    n.spelling = spelt(at.offset, at.length);
    n.kind = info.kind;
    n.level = info.level;
    n.address = info.address;
    n.size = info.size;
    n.value = info.value;
    n.enclosing = info.block;
    // The table keeps no level for a constant: its block's level is one more than the level
    // its procedure's name is declared at.
    if (n.kind == ident_kind::OCONSTANT && n.enclosing >= 1 && n.enclosing < i) {
      n.level = names_[static_cast<std::size_t>(n.enclosing - 1)].level + 1;
    }
    n.declaration = range_of(at.offset, at.offset + at.length);
    names_.push_back(std::move(n));
    const auto t = static_cast<std::size_t>(i);
    declared_tick_.push_back(t < times.size() ? times[t].declared_tick : -1);
    hidden_tick_.push_back(t < times.size() ? times[t].hidden_tick : -1);
    // Starts as the name alone and grows to run from the `procedure` keyword to the block's end
    // when both were recorded. Other names, and a procedure whose block was never finished, keep
    // the short range.
    text_range whole = names_.back().declaration;
    if (t < times.size() && times[t].keyword_symbol >= 0 && times[t].block_end >= 0) {
      const auto& keyword = listener.symbols()[static_cast<std::size_t>(times[t].keyword_symbol)];
      whole = range_of(keyword.offset, times[t].block_end);
    }
    procedure_ranges_.push_back(whole);
  }
  for (const use& u : uses_) {
    // A lookup that found nothing belongs to no name. It stays in uses_, where hover and rename
    // still find it.
    if (u.found >= 1 && u.found <= count) {
      names_[static_cast<std::size_t>(u.found - 1)].uses.push_back(
          range_of(u.offset, u.offset + u.length));
    }
  }
  make_tokens(listener.symbols());
  make_actions();
}

document_analysis::~document_analysis() = default;

const compilation& document_analysis::compiled() const {
  return *compiled_;
}

}  // namespace pl0::lsp

namespace pl0::lsp {

namespace {

std::string kind_word(ident_kind kind) {
  switch (kind) {
    case ident_kind::OCONSTANT:
      return "constant";
    case ident_kind::OVARIABLE:
      return "variable";
    case ident_kind::OPROCEDURE:
      return "procedure";
  }
  return "name";
}

// "3:7": a position as --explain writes it, line and byte column from 1.
std::string place(text_position p) {
  return std::to_string(p.line + 1) + ":" + std::to_string(p.column + 1);
}

std::string quoted(std::string_view text) {
  return "`" + std::string(text) + "`";
}

bool is_lower_letter(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Why `name` cannot be a name of the program; empty when it can.
std::string why_no_name(std::string_view name) {
  if (name.empty()) return "the new name is empty";
  const bool letters_and_digits = std::all_of(
      name.begin(), name.end(), [](char c) { return is_lower_letter(c) || is_digit(c); });
  if (!is_lower_letter(name.front()) || !letters_and_digits) {
    return quoted(name) +
           " is not a name: a name is a lower-case letter followed by lower-case letters and "
           "digits";
  }
  // Only the counted part decides, so a longer name that begins with a reserved word of exactly
  // that length is refused too. The sizes then tell which of the two messages fits.
  const std::string_view counted = name.substr(0, ident_significant);
  for (const symbol_info& info : symbol_table) {
    if (info.kind != spelling_kind::WORD || info.spelling != counted) continue;
    if (counted.size() == name.size()) return quoted(name) + " is a reserved word";
    return quoted(name) + " is read as the reserved word " + quoted(counted) + ": only the first " +
           std::to_string(ident_significant) + " characters of a name count";
  }
  return {};
}

}  // namespace

// Tells whether an entry was declared before the tick and not yet hidden at it. Declared at 5 and
// hidden at 20, it is visible at 12 but not at 5, 20 or 25. Whether another entry of the same name
// covers it is not considered here; why_clash compares entry numbers for that.
bool document_analysis::visible(std::int32_t entry, std::int64_t tick) const {
  if (entry < 1 || entry > static_cast<std::int32_t>(names_.size())) return false;
  const auto i = static_cast<std::size_t>(entry - 1);
  return declared_tick_[i] >= 0 && declared_tick_[i] < tick &&
         (hidden_tick_[i] < 0 || hidden_tick_[i] > tick);
}

const document_analysis::use* document_analysis::use_at(text_position p) const {
  const std::int64_t at = offset_of(p);
  // offset_of has moved a position beyond its line's end back onto the line, so a difference here
  // means that p is not a place in the text.
  if (position_of(at) != p) return nullptr;
  // The last use that starts at or before p.
  auto after = std::upper_bound(uses_.begin(), uses_.end(), at,
                                [](std::int64_t o, const use& u) { return o < u.offset; });
  if (after == uses_.begin()) return nullptr;
  const use& u = *(after - 1);
  // The end is included, so a cursor just behind the last character still belongs to the name: a
  // use at offset 10 with length 3 answers for 10 to 13.
  return at <= u.offset + u.length ? &u : nullptr;
}

// Returns the entry number of the name at p, 0 for a use that has no declaration, and -1 when
// there is no name. `where` receives the range in the first two cases and is left alone in the
// third, so callers must look at the result before using it.
std::int32_t document_analysis::entry_at(text_position p, text_range* where) const {
  if (const use* u = use_at(p)) {
    if (where != nullptr) *where = range_of(u->offset, u->offset + u->length);
    return u->found >= 1 && u->found <= static_cast<std::int32_t>(names_.size()) ? u->found : 0;
  }
  if (position_of(offset_of(p)) != p) return -1;
  for (const declared_name& n : names_) {
    if (n.declaration.touches(p)) {
      if (where != nullptr) *where = n.declaration;
      return n.entry;
    }
  }
  return -1;
}

std::string document_analysis::spelt(std::int64_t offset, std::int64_t length) const {
  std::string spelling;
  const auto size = static_cast<std::int64_t>(text_.size());
  const std::int64_t from = std::clamp<std::int64_t>(offset, 0, size);
  const std::int64_t to = std::clamp<std::int64_t>(offset + length, from, size);
  // The reader does not deliver line ends or form feeds, so a name may be broken by them in the
  // source: "ab", LF, "cd" is 5 bytes long and is spelt abcd. The clamped bounds make a span
  // outside the text come out shortened or empty.
  for (std::int64_t i = from; i < to; ++i) {
    const char c = text_[static_cast<std::size_t>(i)];
    if (c != '\n' && c != '\r' && c != '\f') spelling += c;
  }
  return spelling;
}

std::string document_analysis::written(const use* u) const {
  return u != nullptr ? spelt(u->offset, u->length) : std::string();
}

// Both 0 and -1 from entry_at give nullptr, so an undeclared use has neither a definition nor
// references.
const declared_name* document_analysis::name_at(text_position p) const {
  const std::int32_t e = entry_at(p, nullptr);
  return e >= 1 ? &names_[static_cast<std::size_t>(e - 1)] : nullptr;
}

std::string document_analysis::describe_name(const declared_name& n) const {
  std::string text = kind_word(n.kind) + " " + quoted(n.spelling);
  switch (n.kind) {
    case ident_kind::OCONSTANT:
      text += " = " + std::to_string(n.value) + "\nlevel " + std::to_string(n.level);
      break;
    case ident_kind::OVARIABLE:
      text += "\nlevel " + std::to_string(n.level) + ", address " + std::to_string(n.address);
      break;
    case ident_kind::OPROCEDURE:
      text += "\nlevel " + std::to_string(n.level) + ", code address " + std::to_string(n.address) +
              ", frame size " + std::to_string(n.size);
      break;
  }
  text += "\ndeclared at " + place(n.declaration.start) + ", in ";
  if (n.enclosing >= 1 && n.enclosing <= static_cast<std::int32_t>(names_.size())) {
    text += "procedure " + quoted(names_[static_cast<std::size_t>(n.enclosing - 1)].spelling);
  } else {
    text += "the main program";
  }
  return text;
}

std::optional<hover_result> document_analysis::hover(text_position p) const {
  text_range where;
  const std::int32_t e = entry_at(p, &where);
  if (e < 0) return code_hover(p);
  hover_result h;
  h.range = where;
  if (e == 0) {
    h.kind = hover_kind::UNDECLARED;
    // Cannot be null: entry_at returns 0 only for a position where use_at has found a use.
    const use* u = use_at(p);
    h.text = "no declaration of " + quoted(written(u)) + " is visible here";
    return h;
  }
  const declared_name& n = names_[static_cast<std::size_t>(e - 1)];
  h.kind = hover_kind::NAME;
  h.entry = e;
  h.text = describe_name(n);
  // The instructions this use of the name made (its LOD, STO, CAL or LIT).
  const std::int64_t at = offset_of(where.start);
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(code_text_.size()); ++i) {
    // An instruction belongs to this use when its construct starts at the very offset of the name.
    // On the declaration itself no code is listed.
    if (compiled_->construct(i).offset != at || where == n.declaration) continue;
    h.code.push_back({i, code_text_[static_cast<std::size_t>(i)]});
  }
  if (!h.code.empty()) {
    h.text += "\ncode:";
    for (const code_line& line : h.code) h.text += "\n" + line.text;
  }
  return h;
}

std::optional<hover_result> document_analysis::code_hover(text_position p) const {
  const std::int64_t at = offset_of(p);
  if (position_of(at) != p) return std::nullopt;
  // The innermost construct holding p: constructs nest, so the one that starts last.
  const construct* best = nullptr;
  for (const construct& c : constructs_) {
    // Here the end is excluded, unlike in use_at, so a position between two adjoining constructs
    // belongs to the second. A construct with an empty span never matches.
    if (c.from > at || at >= c.to) continue;
    // With equal starts the shorter one wins, and with equal spans the one stored first.
    // Constructs are stored when they are left, inner before outer, so for an expression that is
    // just `7` the factor is chosen over the term and the expression around it.
    if (best == nullptr || c.from > best->from || (c.from == best->from && c.to < best->to)) {
      best = &c;
    }
  }
  if (best == nullptr) return std::nullopt;
  hover_result h;
  h.kind = hover_kind::CODE;
  h.range = range_of(best->from, best->to);
  h.construct = best->procedure;
  const std::string what = std::string(procedure_name(best->procedure));
  // code_end is exclusive; the limit keeps the loop within the instructions that were actually
  // listed.
  const std::int32_t last = std::min(best->code_end, static_cast<std::int32_t>(code_text_.size()));
  for (std::int32_t i = best->code_first; i < last; ++i) {
    h.code.push_back({i, code_text_[static_cast<std::size_t>(i)]});
  }
  if (h.code.empty()) {
    h.text = "this " + what + " generates no code";
    return h;
  }
  h.text = "the code of this " + what + ", instruction";
  // One instruction reads "instruction 5:", several read "instructions 5 to 8:".
  h.text += h.code.size() == 1 ? " " + std::to_string(h.code.front().index)
                               : "s " + std::to_string(h.code.front().index) + " to " +
                                     std::to_string(h.code.back().index);
  h.text += ":";
  for (const code_line& line : h.code) h.text += "\n" + line.text;
  return h;
}

std::optional<text_range> document_analysis::definition(text_position p) const {
  const declared_name* n = name_at(p);
  if (n == nullptr) return std::nullopt;
  return n->declaration;
}

std::vector<text_range> document_analysis::references(text_position p,
                                                      bool with_declaration) const {
  const declared_name* n = name_at(p);
  if (n == nullptr) return {};
  std::vector<text_range> found;
  if (with_declaration) found.push_back(n->declaration);
  found.insert(found.end(), n->uses.begin(), n->uses.end());
  return found;
}

std::optional<text_range> document_analysis::rename_range(text_position p) const {
  text_range where;
  // Below 1 covers an undeclared use as well, for which `where` has been set but nothing can be
  // renamed.
  if (entry_at(p, &where) < 1) return std::nullopt;
  return where;
}

// Returns why the new name would change what some name refers to, or an empty string. The key is
// the new name cut to its significant characters and must differ from the present one; otherwise
// the last loop would report the name's own uses as clashes.
std::string document_analysis::why_clash(const declared_name& renamed, const std::string& key,
                                         std::string_view new_name) const {
  const std::string old_name = quoted(renamed.spelling);
  const auto of = [&](const declared_name& other) {
    return quoted(new_name) + " would clash with the " + kind_word(other.kind) + " " +
           quoted(other.spelling) + " declared at " + place(other.declaration.start);
  };
  const std::int64_t declared = declared_tick_[static_cast<std::size_t>(renamed.entry - 1)];
  for (const declared_name& other : names_) {
    if (other.entry == renamed.entry || other.name != key) continue;
    if (other.enclosing == renamed.enclosing) return of(other) + ", in the same block";
    // An entry visible at the declaration comes from a surrounding block. The rename is refused
    // even if that entry is never used afterwards.
    if (visible(other.entry, declared)) {
      return of(other) + ", which is visible where " + old_name + " is declared";
    }
    for (const use& u : uses_) {
      // Catches a declaration made later, in a nested block, which would come between this name
      // and one of its uses.
      if (u.found == renamed.entry && visible(other.entry, u.tick)) {
        return of(other) + ", which is visible where " + old_name + " is used at " +
               place(position_of(u.offset));
      }
    }
  }
  // A use of the new name that this one would then be found for instead.
  for (const use& u : uses_) {
    // Entries added later take precedence, so a use that already finds a higher number keeps its
    // answer. When entry 3 is renamed, a use that finds 5 is unaffected, while one that finds 1,
    // or nothing, would now find 3 if that is visible there.
    if (u.key != key || !visible(renamed.entry, u.tick) || u.found > renamed.entry) continue;
    return "the use of " + quoted(new_name) + " at " + place(position_of(u.offset)) +
           " would then find " + old_name + " instead of " +
           (u.found == 0
                ? std::string("no name (error 11)")
                : "the " + kind_word(names_[static_cast<std::size_t>(u.found - 1)].kind) +
                      " declared at " +
                      place(names_[static_cast<std::size_t>(u.found - 1)].declaration.start));
  }
  return {};
}

rename_result document_analysis::rename(text_position p, std::string_view new_name) const {
  rename_result r;
  text_range where;
  const std::int32_t e = entry_at(p, &where);
  if (e < 0) {
    r.reason = "there is no name here";
    return r;
  }
  if (e == 0) {
    r.reason = quoted(written(use_at(p))) + " is not declared where it is used here";
    return r;
  }
  r.reason = why_no_name(new_name);
  if (!r.reason.empty()) return r;
  const declared_name& n = names_[static_cast<std::size_t>(e - 1)];
  const std::string key(new_name.substr(0, ident_significant));
  // If only characters beyond the significant ones change, lookups see the same name as before and
  // no clash can arise.
  if (key != n.name) r.reason = why_clash(n, key, new_name);
  if (!r.reason.empty()) return r;
  r.ok = true;
  r.edits.push_back({n.declaration, std::string(new_name)});
  for (const text_range& u : n.uses) r.edits.push_back({u, std::string(new_name)});
  // The declaration was put in first and the uses after it in lookup order; the sort returns the
  // edits in the order of the text.
  std::sort(r.edits.begin(), r.edits.end(),
            [](const text_edit& a, const text_edit& b) { return a.range.start < b.range.start; });
  return r;
}

}  // namespace pl0::lsp
