/*
 * Answers editor requests by querying a finished analysis and turning its results into the
 * protocol's JSON. A request's position goes from line and character to a byte offset and from
 * there to the analysis's own position; ranges in the results take the same way back. Both
 * directions need the text_lines and the analysis to describe the same text. answer() picks the
 * branch by method name: whole-document requests and code actions come first, then those that need
 * a position. Refusals leave as a thrown request_error, while finding nothing gives null or an
 * empty list.
 */
#include "lsp/requests.h"

#include <array>

#include "lsp/diagnostics.h"

namespace pl0::lsp {
namespace {

// The semantic tokens' legend: a token class's type and its modifiers.
constexpr std::array<const char*, 5> token_types = {"keyword", "variable", "function", "number",
                                                    "operator"};
constexpr std::array<const char*, 3> token_modifiers = {"declaration", "readonly", "undeclared"};
// The values are indexes into token_types, so the two must keep the same order; the client sees
// only the number.
enum token_type_index : int {
  KEYWORD_TYPE,
  VARIABLE_TYPE,
  FUNCTION_TYPE,
  NUMBER_TYPE,
  OPERATOR_TYPE
};
// Each bit is 1 shifted by the modifier's index in token_modifiers: "declaration" is index 0,
// "readonly" 1 and "undeclared" 2. A constant where it is declared carries 1 | 2 = 3.
constexpr int declaration_bit = 1;
constexpr int readonly_bit = 2;
constexpr int undeclared_bit = 4;

// Where a request's position is: its analysis position, and whether it lay in the text at all.
struct request_place {
  text_position at;
  bool outside = false;
};

// Throws INVALID_PARAMS when the position or one of its numbers is missing or of the wrong kind. A
// position outside the text is not refused here: it is moved to the nearest place the lines allow
// and flagged, and the caller decides what that means.
request_place place_of(const json& params, const text_lines& lines, const document_analysis& a,
                       position_encoding e) {
  const json& p = need(params, "position", json::value_t::object);
  request_place r;
  const std::size_t offset =
      lines.offset({need_integer(p, "line"), need_integer(p, "character")}, e, &r.outside);
  r.at = a.position_of(static_cast<std::int64_t>(offset));
  return r;
}

// A negative offset is raised to 0 before the cast, because -1 as a size_t would be a huge number
// and end up at the end of the text.
std::size_t offset_of(const document_analysis& a, text_position p) {
  return static_cast<std::size_t>(std::max<std::int64_t>(0, a.offset_of(p)));
}

json range_of(const text_range& r, const text_lines& lines, const document_analysis& a,
              position_encoding e) {
  return range_json(lines, offset_of(a, r.start), offset_of(a, r.end), e);
}

json location(const std::string& uri, const text_range& r, const text_lines& lines,
              const document_analysis& a, position_encoding e) {
  return {{"uri", uri}, {"range", range_of(r, lines, a, e)}};
}

json edits_json(const std::vector<text_edit>& edits, const text_lines& lines,
                const document_analysis& a, position_encoding e) {
  json list = json::array();
  for (const text_edit& edit : edits) {
    list.push_back({{"range", range_of(edit.range, lines, a, e)}, {"newText", edit.new_text}});
  }
  return list;
}

int symbol_kind(ident_kind k) {
  switch (k) {
    case ident_kind::OCONSTANT:
      return 14;  // Constant
    case ident_kind::OVARIABLE:
      return 13;  // Variable
    case ident_kind::OPROCEDURE:
      return 12;  // Function
  }
  return 13;
}

// Nested symbols are converted first by recursion, so the JSON tree has the same shape and depth
// as the analysis's.
json symbol_json(const document_symbol& s, const text_lines& lines, const document_analysis& a,
                 position_encoding e) {
  json children = json::array();
  for (const document_symbol& c : s.children) children.push_back(symbol_json(c, lines, a, e));
  return {{"name", s.name},
          {"detail", s.detail},
          {"kind", symbol_kind(s.kind)},
          {"range", range_of(s.range, lines, a, e)},
          {"selectionRange", range_of(s.selection, lines, a, e)},
          {"children", std::move(children)}};
}

// A token's type and modifiers; false for the classes not shown (punctuation, no symbol).
bool token_legend(const semantic_token& t, int& type, int& modifiers) {
  modifiers = t.declaration ? declaration_bit : 0;
  switch (t.kind) {
    case token_class::KEYWORD:
      type = KEYWORD_TYPE;
      return true;
    case token_class::CONSTANT:
      type = VARIABLE_TYPE;
      modifiers |= readonly_bit;
      return true;
    case token_class::VARIABLE:
      type = VARIABLE_TYPE;
      return true;
    case token_class::PROCEDURE:
      type = FUNCTION_TYPE;
      return true;
    case token_class::UNDECLARED:
      type = VARIABLE_TYPE;
      modifiers |= undeclared_bit;
      return true;
    case token_class::NUMBER:
      type = NUMBER_TYPE;
      return true;
    case token_class::OPERATOR:
      type = OPERATOR_TYPE;
      return true;
    case token_class::PUNCTUATION:
    case token_class::INVALID:
      return false;
  }
  return false;
}

// Writes five numbers per token: line delta, start delta, length, type and modifiers. Positions
// are relative to the token written before: tokens at (0,0), (0,6) and (2,3) give the deltas 0,0
// then 0,6 then 2,3. The deltas come out non-negative only if the analysis lists its tokens in
// text order.
json semantic_tokens(const text_lines& lines, const document_analysis& a, position_encoding e) {
  json data = json::array();
  std::int64_t line = 0;
  std::int64_t character = 0;
  for (const semantic_token& t : a.tokens()) {
    int type = 0;
    int modifiers = 0;
    if (!token_legend(t, type, modifiers)) continue;
    const position start = lines.at(offset_of(a, t.range.start), e);
    const position end = lines.at(offset_of(a, t.range.end), e);
    // Skips a token that is empty or spans lines, as a single length cannot describe it. `line`
    // and `character` stay as they were, so the next delta still counts from the last token
    // written.
    if (end.line != start.line || end.character <= start.character) continue;
    // On a new line the start is counted from the line's beginning, not from the previous token.
    if (start.line != line) character = 0;
    data.push_back(start.line - line);
    data.push_back(start.character - character);
    data.push_back(end.character - start.character);
    data.push_back(type);
    data.push_back(modifiers);
    line = start.line;
    character = start.character;
  }
  return {{"data", std::move(data)}};
}

json folding(const text_lines& lines, const document_analysis& a, position_encoding e) {
  json list = json::array();
  for (const folding_range& f : a.folding_ranges()) {
    const position start = lines.at(offset_of(a, f.range.start), e);
    const position end = lines.at(offset_of(a, f.range.end), e);
    // A region that starts and ends on one line has nothing to fold.
    if (end.line <= start.line) continue;
    list.push_back({{"startLine", start.line}, {"endLine", end.line}, {"kind", "region"}});
  }
  return list;
}

json code_actions(const json& params, const std::string& uri, const text_lines& lines,
                  const document_analysis& a, position_encoding e) {
  const json& range = need(params, "range", json::value_t::object);
  // No `outside` flag is asked for, so an end of the range beyond the text is clamped to it
  // instead of being refused.
  const auto at = [&](const char* name) {
    const json& p = need(range, name, json::value_t::object);
    return a.position_of(static_cast<std::int64_t>(
        lines.offset({need_integer(p, "line"), need_integer(p, "character")}, e)));
  };
  text_range within{at("start"), at("end")};
  // The client may send the ends in reverse; the analysis is given them in order.
  if (within.end < within.start) std::swap(within.start, within.end);
  json list = json::array();
  for (const code_action& action : a.code_actions(within)) {
    list.push_back({{"title", action.title},
                    {"kind", "quickfix"},
                    {"edit", {{"changes", {{uri, edits_json(action.edits, lines, a, e)}}}}}});
  }
  return list;
}

}  // namespace

bool answered_from_analysis(const std::string& method) {
  // Keep this list in step with the branches of answer(): a method listed here without a branch
  // there would be handled as a rename.
  static const std::array<const char*, 10> methods = {"textDocument/hover",
                                                      "textDocument/definition",
                                                      "textDocument/references",
                                                      "textDocument/prepareRename",
                                                      "textDocument/rename",
                                                      "textDocument/documentSymbol",
                                                      "textDocument/semanticTokens/full",
                                                      "textDocument/foldingRange",
                                                      "textDocument/codeAction",
                                                      "textDocument/declaration"};
  for (const char* m : methods) {
    if (method == m) return true;
  }
  return false;
}

json answer(const std::string& method, const json& params, const std::string& uri,
            const text_lines& lines, const document_analysis& a, position_encoding e) {
  if (method == "textDocument/documentSymbol") {
    json list = json::array();
    for (const document_symbol& s : a.symbols()) list.push_back(symbol_json(s, lines, a, e));
    return list;
  }
  if (method == "textDocument/semanticTokens/full") return semantic_tokens(lines, a, e);
  if (method == "textDocument/foldingRange") return folding(lines, a, e);
  if (method == "textDocument/codeAction") return code_actions(params, uri, lines, a, e);

  // Comes after the whole-document methods and code actions because their parameters need not have
  // a "position", and place_of would throw for them.
  const request_place p = place_of(params, lines, a, e);
  if (method == "textDocument/hover") {
    if (p.outside) return nullptr;
    const std::optional<hover_result> h = a.hover(p.at);
    if (!h) return nullptr;
    return {{"contents", {{"kind", "plaintext"}, {"value", h->text}}},
            {"range", range_of(h->range, lines, a, e)}};
  }
  if (method == "textDocument/definition" || method == "textDocument/declaration") {
    if (p.outside) return nullptr;
    const std::optional<text_range> d = a.definition(p.at);
    if (!d) return nullptr;
    return location(uri, *d, lines, a, e);
  }
  if (method == "textDocument/references") {
    json list = json::array();
    if (p.outside) return list;
    const json* context = member(params, "context");
    const json* with = context != nullptr ? member(*context, "includeDeclaration") : nullptr;
    // The declaration is included only when the member is the JSON value true. A missing context,
    // a missing member or a value of another kind counts as false, without an error.
    for (const text_range& r : a.references(p.at, with != nullptr && *with == true)) {
      list.push_back(location(uri, r, lines, a, e));
    }
    return list;
  }
  if (method == "textDocument/prepareRename") {
    // Null tells the client that nothing can be renamed here, whereas the rename itself answers
    // the same situation with an error.
    if (p.outside) return nullptr;
    const std::optional<text_range> r = a.rename_range(p.at);
    if (!r) return nullptr;
    return range_of(*r, lines, a, e);
  }
  // textDocument/rename
  const std::string new_name = need_string(params, "newName");
  // newName has been read by now, so a request without it fails with INVALID_PARAMS even if its
  // position is outside too.
  if (p.outside) throw request_error{REQUEST_FAILED, "there is no name at this position"};
  const rename_result r = a.rename(p.at, new_name);
  if (!r.ok) throw request_error{REQUEST_FAILED, r.reason};
  return {{"changes", {{uri, edits_json(r.edits, lines, a, e)}}}};
}

// The legend sent here is what gives the type and modifier numbers in semantic_tokens their
// meaning, so both are taken from the same arrays.
json analysis_capabilities() {
  return {{"hoverProvider", true},
          {"definitionProvider", true},
          {"declarationProvider", true},
          {"referencesProvider", true},
          {"renameProvider", {{"prepareProvider", true}}},
          {"documentSymbolProvider", true},
          {"semanticTokensProvider",
           {{"legend", {{"tokenTypes", token_types}, {"tokenModifiers", token_modifiers}}},
            {"full", true}}},
          {"foldingRangeProvider", true},
          {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}}};
}

}  // namespace pl0::lsp
