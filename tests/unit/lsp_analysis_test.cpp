// The language server's analysis of a document: names resolved by the compiler's own lookups
// (with the scoping of a finished procedure), hover, definition, references, rename and its
// refusals, document symbols, semantic tokens, folding ranges and the fixes of the hints.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/compilation.h"
#include "driver/compiler_state.h"
#include "lsp/analysis.h"

namespace pl0::lsp {
namespace {

// The position of the nth occurrence of `needle`, `shift` bytes into it.
text_position at(const document_analysis& d, std::string_view needle, int nth = 0, int shift = 0) {
  // nth counts from 0. The needles carry some text after the name, such as "x := 1", to pick one
  // occurrence among many.
  std::size_t found = d.text().find(needle);
  // The test for npos keeps a failed search from starting over: npos + 1 wraps to 0 and would find
  // the first occurrence again.
  for (int i = 0; i < nth && found != std::string_view::npos; ++i) {
    found = d.text().find(needle, found + 1);
  }
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // one.
  EXPECT_NE(found, std::string_view::npos) << needle << " #" << nth;
  return d.position_of(static_cast<std::int64_t>(found) + shift);
}

// The range of the nth occurrence of `needle`, and of the name it begins with.
text_range span(const document_analysis& d, std::string_view needle, int nth = 0) {
  const text_position start = at(d, needle, nth);
  // The end is exclusive and found by byte offset, so a needle with a line feed in it gets an end
  // on the later line.
  return {start, d.position_of(d.offset_of(start) + static_cast<std::int64_t>(needle.size()))};
}

// The text after the name only selects the occurrence and is left out of the range: word(d, "x +
// 1") covers the `x` alone.
text_range word(const document_analysis& d, std::string_view needle, int nth = 0) {
  // find_first_not_of gives npos when the whole needle is a name, and min then takes the needle's
  // full length.
  const std::size_t length =
      std::min(needle.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), needle.size());
  const text_position start = at(d, needle, nth);
  return {start, d.position_of(d.offset_of(start) + static_cast<std::int64_t>(length))};
}

// The text a range covers, its end not included; the range may run over several lines.
std::string text_in(const document_analysis& d, const text_range& r) {
  const std::int64_t from = d.offset_of(r.start);
  return std::string(d.text().substr(static_cast<std::size_t>(from),
                                     static_cast<std::size_t>(d.offset_of(r.end) - from)));
}

// The text with the edits made (they do not overlap).
std::string applied(const document_analysis& d, std::vector<text_edit> edits) {
  // Sorted from the last edit to the first. Every offset is computed from the unchanged document
  // d, so a replacement may only move text that lies behind the edits still to be made.
  std::sort(edits.begin(), edits.end(),
            [](const text_edit& a, const text_edit& b) { return b.range.start < a.range.start; });
  std::string text(d.text());
  for (const text_edit& e : edits) {
    const std::int64_t from = d.offset_of(e.range.start);
    text.replace(static_cast<std::size_t>(from),
                 static_cast<std::size_t>(d.offset_of(e.range.end) - from), e.new_text);
  }
  return text;
}

// A copy of the generated instructions in order, so that two compilations can be compared.
std::vector<instruction> code_of(const compilation& c) {
  std::vector<instruction> code;
  for (std::int32_t i = 0; i < c.code_size(); ++i) code.push_back(c.code(i));
  return code;
}

// The form of std::equal with both ends given is false for different lengths, so code that is
// merely a prefix of the other does not pass.
bool same_code(const std::vector<instruction>& a, const std::vector<instruction>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const instruction& x, const instruction& y) {
                      return x.operation == y.operation &&
                             x.level_difference == y.level_difference && x.argument == y.argument;
                    });
}

// A global x hidden by p's own x; z declared inside p, which the compiler no longer finds once
// p's body is finished (README, "Scoping"), while p's name stays visible.
constexpr std::string_view scoped =
    "var x, y;\n"
    "procedure p;\n"
    "  var x, z;\n"
    "  begin x := 1; y := x; z := 2 end;\n"
    "procedure q;\n"
    "  begin call p; z := 3 end;\n"
    "begin x := 2; z := 4; call q end.\n";

// Each needle is a name followed by enough text to select its occurrence in `scoped`; the name
// itself is what gets looked up.
struct lookup_case {
  const char* what;
  const char* use;  // the needle of the use ...
  int use_nth;
  const char* declared;  // ... and of its declaration; nullptr when no lookup finds one
  int declared_nth;
};

// The descriptions hold blanks and apostrophes, which gtest names may not, so they appear as the
// printed parameter and the cases themselves are numbered.
void PrintTo(const lookup_case& c, std::ostream* os) {
  *os << c.what;
}

class resolved_by_lookup : public ::testing::TestWithParam<lookup_case> {};

// Goes from a use to its declaration, or checks that definition, name_at and hover agree that
// there is none.
TEST_P(resolved_by_lookup, to_the_declaration_the_compiler_found) {
  const lookup_case& c = GetParam();
  const document_analysis d(scoped);
  const text_position use = at(d, c.use, c.use_nth);
  const std::optional<text_range> found = d.definition(use);
  if (c.declared == nullptr) {
    EXPECT_FALSE(found.has_value());
    EXPECT_EQ(d.name_at(use), nullptr);
    // The optional must hold a value before the next two lines dereference it.
    ASSERT_TRUE(d.hover(use).has_value());
    EXPECT_EQ(d.hover(use)->kind, hover_kind::UNDECLARED);
    // The message is fixed to `z`, so a row without a declaration has to be about a use of `z`.
    EXPECT_EQ(d.hover(use)->text, "no declaration of `z` is visible here");
    return;
  }
  ASSERT_TRUE(found.has_value());
  // The definition is the name's own range, without the rest of the declaration: the needle "x, z"
  // stands for its `x` only.
  EXPECT_EQ(*found, word(d, c.declared, c.declared_nth));
}

// The same name is looked up at different points of the text. `x` in "x := 1" belongs to p's own
// variable, while "x := 2" after p is the global again. `z` is found inside p but neither in the
// sibling q nor in the main block, though its declaration stands earlier in the text. The name p
// itself still resolves in q.
INSTANTIATE_TEST_SUITE_P(
    lsp_analysis, resolved_by_lookup,
    ::testing::Values(lookup_case{"the local hides the global", "x := 1", 0, "x, z", 0},
                      lookup_case{"read inside p", "x; z", 0, "x, z", 0},
                      lookup_case{"a global used in p", "y := x", 0, "y;", 0},
                      lookup_case{"p's local", "z := 2", 0, "z;", 0},
                      lookup_case{"after p the global again", "x := 2", 0, "x, y", 0},
                      lookup_case{"p's local from a sibling", "z := 3", 0, nullptr, 0},
                      lookup_case{"p's local from the main block", "z := 4", 0, nullptr, 0},
                      lookup_case{"a finished procedure's own name", "p; z", 0, "p;\n", 0},
                      lookup_case{"the cursor just after a name", "q end", 0, "q;", 0}));

// Checks the fields of the names against a program small enough to follow by hand.
TEST(lsp_analysis, names_carry_kind_level_address_value_and_uses) {
  const document_analysis d(
      "const n = 7;\n"
      "var a, b;\n"
      "procedure p;\n"
      "  var c;\n"
      "  begin c := n; a := c end;\n"
      "begin a := n; call p; b := a end.\n");
  // Names come in the order of their declarations: n, a, b, p, c.
  const auto& names = d.names();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0].kind, ident_kind::OCONSTANT);
  EXPECT_EQ(names[0].value, 7);
  // The declaration is not counted among the uses: n is read once in p and once in the main block.
  EXPECT_EQ(names[0].uses.size(), 2u);
  EXPECT_EQ(names[1].kind, ident_kind::OVARIABLE);
  // Variables of a block are numbered from 3 in order of declaration, so a has 3 and b has 4.
  EXPECT_EQ(names[1].address, 3);
  EXPECT_EQ(names[2].address, 4);
  // Assignments and reads are both uses, listed in the order of the text whichever block they are
  // in.
  EXPECT_EQ(names[1].uses,
            (std::vector<text_range>{word(d, "a := c"), word(d, "a := n"), word(d, "a end")}));
  const declared_name& p = names[3];
  EXPECT_EQ(p.kind, ident_kind::OPROCEDURE);
  // The level of a procedure is that of the block declaring it; its own variable c below has level
  // 1.
  EXPECT_EQ(p.level, 0);
  // The three cells before the first variable and one cell for c.
  EXPECT_EQ(p.size, 4);
  // A procedure's address is an index into the code, where the ING that makes its frame stands.
  EXPECT_EQ(d.compiled().code(p.address).operation, fct::ING);
  EXPECT_EQ(p.enclosing, 0);
  const declared_name& c = names[4];
  EXPECT_EQ(c.level, 1);
  // `enclosing` counts entries from 1, with 0 for the main program: p is names[3], hence 4.
  EXPECT_EQ(c.enclosing, 4);
  EXPECT_EQ(c.spelling, "c");
  EXPECT_EQ(c.declaration, word(d, "c;"));
}

TEST(lsp_analysis, references_list_every_use_and_the_declaration_first_when_asked) {
  const document_analysis d("var x;\nbegin x := 1;\n  x := x + 1 end.\n");
  const std::vector<text_range> uses = {word(d, "x := 1"), word(d, "x := x"), word(d, "x + 1")};
  // The cursor is on a use, and that use is part of the answer like the others.
  EXPECT_EQ(d.references(at(d, "x + 1"), false), uses);
  // Asked from the declaration, the list is the same, with the declaration put in front and not
  // sorted in among the uses.
  std::vector<text_range> with = {word(d, "x;")};
  with.insert(with.end(), uses.begin(), uses.end());
  EXPECT_EQ(d.references(at(d, "x;"), true), with);
  // A reserved word is no name, so the list is empty even with the declaration asked for.
  EXPECT_TRUE(d.references(at(d, "begin"), true).empty());
}

// Only nine characters identify a name, so `abcdefghijk` and `abcdefghixyz` are one entry. `name`
// holds those nine and `spelling` the declaration as written.
TEST(lsp_analysis, a_name_longer_than_what_counts_is_one_name_in_every_spelling) {
  const document_analysis d("var abcdefghijk;\nbegin abcdefghixyz := 1 end.\n");
  ASSERT_EQ(d.names().size(), 1u);
  EXPECT_EQ(d.names()[0].name, "abcdefghi");
  EXPECT_EQ(d.names()[0].spelling, "abcdefghijk");
  // The shift of 12 is the length of `abcdefghixyz`, so the cursor stands just behind the last
  // letter and still counts as on the name. The range covers the use in its full length, not just
  // nine characters.
  EXPECT_EQ(d.references(at(d, "abcdefghix", 0, 12), false),
            std::vector<text_range>{word(d, "abcdefghixyz")});
}

// `totalcount` has 10 letters. The messages take it from the text, since cutting it to nine would
// show a name the user never wrote.
TEST(lsp_analysis, an_undeclared_name_is_quoted_as_written) {
  const document_analysis d("var x;\nbegin totalcount := 1 end.\n");
  const std::optional<hover_result> h = d.hover(at(d, "totalcount"));
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->text, "no declaration of `totalcount` is visible here");
  EXPECT_EQ(d.rename(at(d, "totalcount"), "y").reason,
            "`totalcount` is not declared where it is used here");
}

TEST(lsp_analysis, a_name_cut_by_a_line_end_is_spelt_without_it) {
  const document_analysis d("var ab\r\ncd;\nbegin abcd := 1 end.\n");
  ASSERT_EQ(d.names().size(), 1u);
  EXPECT_EQ(d.names()[0].spelling, "abcd");
  EXPECT_EQ(d.names()[0].declaration, (text_range{{0, 4}, {1, 2}}));
  EXPECT_EQ(d.names()[0].uses, std::vector<text_range>{word(d, "abcd :=")});
}

TEST(lsp_analysis, positions_count_lines_at_line_feeds_and_columns_in_bytes) {
  // CR LF line ends, and a tab (one byte) before the name.
  const document_analysis d("var x;\r\nbegin\r\n\t x := 1 end.\r\n");
  ASSERT_EQ(d.names().size(), 1u);
  ASSERT_EQ(d.names()[0].uses.size(), 1u);
  // Lines and columns count from 0 here: the tab is column 0, the blank column 1 and `x` column 2.
  EXPECT_EQ(d.names()[0].uses[0], (text_range{{2, 2}, {2, 3}}));
  // "var x;" with CR LF takes offsets 0 to 7 and "begin" 8 to 12, which leaves 13 for the CR.
  EXPECT_EQ(d.offset_of({1, 99}), 13);  // a column past the line's end is before its CR LF
  EXPECT_EQ(d.position_of(1000), (text_position{3, 0}));
  // offset_of moves such a column back into the line, but hover gives no answer for a position
  // outside the text.
  EXPECT_FALSE(d.hover({1, 99}).has_value());
  EXPECT_FALSE(d.hover({99, 0}).has_value());
  // A CR alone ends a line for the protocol, though the compiler reads it as a blank.
  const document_analysis cr("var x;\rbegin\r  x := 1 end.\r");
  ASSERT_EQ(cr.names().size(), 1u);
  EXPECT_EQ(cr.names()[0].uses, std::vector<text_range>{(text_range{{2, 2}, {2, 3}})});
  // The six characters of "var x;" take offsets 0 to 5, and the column is held at the CR behind
  // them.
  EXPECT_EQ(cr.offset_of({0, 99}), 6);
}

TEST(lsp_analysis, hover_on_a_name_says_what_it_is_and_where_it_is_declared) {
  const document_analysis d(
      "const n = 7;\n"
      "var a;\n"
      "procedure p;\n"
      "  var c;\n"
      "  begin c := n end;\n"
      "begin a := n; call p end.\n");
  // value_or supplies an empty result when there is no hover, so a failure is reported for this
  // needle and the remaining ones are still checked.
  const auto text_at = [&](std::string_view needle) {
    const std::optional<hover_result> h = d.hover(at(d, needle));
    EXPECT_TRUE(h.has_value()) << needle;
    EXPECT_EQ(h.value_or(hover_result{}).kind, hover_kind::NAME) << needle;
    return h.value_or(hover_result{}).text;
  };
  EXPECT_EQ(text_at("c :="),
            "variable `c`\nlevel 1, address 3\ndeclared at 4:7, in procedure `p`\ncode:\n"
            "   4 STO     0     3");
  // The comparison is with the whole text, so it also holds that a constant's hover has no code
  // part.
  EXPECT_EQ(text_at("n ="), "constant `n` = 7\nlevel 0\ndeclared at 1:7, in the main program");
  const std::string p = text_at("p end");
  // The code part is cut off here, so that only the description is compared in full; the next
  // check looks for the one call in it.
  EXPECT_EQ(p.substr(0, p.find("\ncode:")),
            "procedure `p`\nlevel 0, code address 2, frame size 4\ndeclared at 3:11, in the "
            "main program");
  EXPECT_NE(p.find("\n   9 CAL     0     2"), std::string::npos) << p;
}

// A position on code is answered by the smallest construct around it, with that construct's
// instructions.
TEST(lsp_analysis, hover_on_code_shows_the_listing_lines_of_the_innermost_construct) {
  const document_analysis d("var x, y;\nbegin\n  x := y * 2 + 1;\n  ;\nend.\n");
  const std::string& listing = d.compiled().listing();
  struct expected {
    const char* on;
    int shift;
    parse_procedure construct;
    const char* range;
    std::vector<std::int32_t> code;
  };
  // The assignment compiles to 2 load y, 3 load 2, 4 multiply, 5 load 1, 6 add, 7 store. Moving
  // outwards from a factor to the statement takes in more of these: `*` belongs to the term with 2
  // to 4, `+` to the expression with 2 to 6, and `:=` to the statement, which adds the store.
  const std::vector<expected> cases = {
      {"+ 1", 0, parse_procedure::EXPRESSION, "y * 2 + 1", {2, 3, 4, 5, 6}},
      {"* 2", 0, parse_procedure::TERM, "y * 2", {2, 3, 4}},
      {":=", 0, parse_procedure::STATEMENT, "x := y * 2 + 1", {2, 3, 4, 5, 6, 7}},
      {"1;", 0, parse_procedure::FACTOR, "1", {5}},
  };
  for (const expected& e : cases) {
    const std::optional<hover_result> h = d.hover(at(d, e.on, 0, e.shift));
    ASSERT_TRUE(h.has_value()) << e.on;
    EXPECT_EQ(h->kind, hover_kind::CODE) << e.on;
    EXPECT_EQ(h->construct, e.construct) << e.on;
    // The range spans the whole construct, not just the symbol under the cursor.
    EXPECT_EQ(h->range, span(d, e.range)) << e.on;
    std::vector<std::int32_t> indices;
    for (const code_line& line : h->code) {
      indices.push_back(line.index);
      // Each line as the listing file writes it.
      EXPECT_NE(listing.find("\n" + line.text + "\n"), std::string::npos) << line.text;
      // The leading line feed makes the match start at the beginning of a line.
      EXPECT_NE(h->text.find("\n" + line.text), std::string::npos) << h->text;
    }
    EXPECT_EQ(indices, e.code) << e.on;
  }
  // The heading is exactly 50 characters long with its line feed; the listing lines follow it.
  EXPECT_EQ(d.hover(at(d, "+ 1"))->text.substr(0, 50),
            "the code of this expression, instructions 2 to 6:\n");
  // Between statements: the compound statement that holds them; declarations have no code.
  const std::optional<hover_result> between = d.hover(at(d, "\n  ;", 0, 1));
  ASSERT_TRUE(between.has_value());
  // The shift of 3 places the end behind `end`, so the period is not part of the compound
  // statement.
  EXPECT_EQ(between->range, (text_range{at(d, "begin"), at(d, "end.", 0, 3)}));
  // The six instructions are those of the assignment, 2 to 7; `begin`, `end` and the empty
  // statement add none.
  EXPECT_EQ(between->code.size(), 6u);
  EXPECT_FALSE(d.hover(at(d, "var")).has_value());
}

// `on` selects the cursor's place by its first occurrence in the source. A refusal is compared
// word for word.
struct rename_case {
  const char* what;
  const char* source;
  const char* on;
  const char* new_name;
  const char* refusal;  // nullptr: the rename is made
};

void PrintTo(const rename_case& c, std::ostream* os) {
  *os << c.what;
}

class renamed : public ::testing::TestWithParam<rename_case> {};

// A refused rename must leave no edits behind. One that is made is applied to the text and
// compiled again, so the check rests on the resulting program and not on the edits alone.
TEST_P(renamed, or_refused_with_the_reason) {
  const rename_case& c = GetParam();
  const document_analysis d(c.source);
  const rename_result r = d.rename(at(d, c.on), c.new_name);
  if (c.refusal != nullptr) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, c.refusal);
    EXPECT_TRUE(r.edits.empty());
    return;
  }
  ASSERT_TRUE(r.ok) << r.reason;
  const declared_name* n = d.name_at(at(d, c.on));
  ASSERT_NE(n, nullptr);
  // One edit for each use and one for the declaration.
  EXPECT_EQ(r.edits.size(), n->uses.size() + 1);
  // The renamed program compiles to the same code, with the new name in the table.
  const document_analysis after(applied(d, r.edits));
  // Compared with the count before and not with 0, so a source that already has errors could be
  // used as well.
  EXPECT_EQ(after.compiled().error_count(), d.compiled().error_count());
  EXPECT_TRUE(same_code(code_of(after.compiled()), code_of(d.compiled())));
  // The index below is valid only if the renamed program has as many names as before.
  ASSERT_EQ(after.names().size(), d.names().size());
  // `entry` counts from 1 and the vector from 0. Renaming keeps the order of the declarations, so
  // the same entry is the renamed one.
  EXPECT_EQ(after.names()[static_cast<std::size_t>(n->entry - 1)].spelling, c.new_name);
}

// A new name is refused when it is no name, when its first nine characters make a reserved word,
// or when some lookup would change its result. The last is checked at the declaration and at each
// use: with n declared in p and `x` read there at 4:14, renaming the global `x` to `n` would make
// that read find p's n. The same nested n does no harm where p never uses `x`. The last row is the
// reverse, where an undeclared `n` would suddenly find the renamed variable.
INSTANTIATE_TEST_SUITE_P(
    lsp_analysis, renamed,
    ::testing::Values(
        rename_case{"a variable, from a use", "var x;\nbegin x := 1; x := x + 1 end.\n", "x + 1",
                    "total", nullptr},
        rename_case{"a procedure, from its declaration",
                    "var x;\nprocedure p;\n  x := 1;\nbegin call p; call p end.\n", "p;", "step",
                    nullptr},
        rename_case{"to a name that a nested procedure declares again, used there only",
                    "var x;\nprocedure p;\n  var n;\n  begin n := 2 end;\nbegin x := 1 end.\n",
                    "x :=", "n", nullptr},
        rename_case{"to a name hidden since its procedure was finished",
                    "procedure p;\n  var n;\n  begin n := 2 end;\nvar x;\nbegin x := 1 end.\n",
                    "x :=", "n", nullptr},
        rename_case{"to another spelling of its own 9 characters",
                    "var abcdefghij;\nbegin abcdefghij := 1 end.\n", "abcdefghij :=", "abcdefghiz",
                    nullptr},
        rename_case{"no name there", "var x;\nbegin x := 1 end.\n", "begin", "y",
                    "there is no name here"},
        rename_case{"an undeclared name", "var x;\nbegin y := 1 end.\n", "y :=", "z",
                    "`y` is not declared where it is used here"},
        rename_case{"to a capital letter", "var x;\nbegin x := 1 end.\n", "x :=", "Total",
                    "`Total` is not a name: a name is a lower-case letter followed by "
                    "lower-case letters and digits"},
        rename_case{"to a digit first", "var x;\nbegin x := 1 end.\n", "x :=", "1x",
                    "`1x` is not a name: a name is a lower-case letter followed by lower-case "
                    "letters and digits"},
        rename_case{"to nothing", "var x;\nbegin x := 1 end.\n", "x :=", "",
                    "the new name is empty"},
        rename_case{"to a reserved word", "var x;\nbegin x := 1 end.\n", "x :=", "odd",
                    "`odd` is a reserved word"},
        rename_case{"to a reserved word by its first 9 characters", "var x;\nbegin x := 1 end.\n",
                    "x :=", "procedures",
                    "`procedures` is read as the reserved word `procedure`: only the first 9 "
                    "characters of a name count"},
        rename_case{"to a name of the same block", "var x, n;\nbegin x := 1 end.\n", "x :=", "n",
                    "`n` would clash with the variable `n` declared at 1:8, in the same block"},
        rename_case{"to a name visible where it is declared",
                    "var n;\nprocedure p;\n  var x;\n  begin x := 1 end;\nbegin n := 2 end.\n",
                    "x :=", "n",
                    "`n` would clash with the variable `n` declared at 1:5, which is visible "
                    "where `x` is declared"},
        rename_case{"to a name visible where it is used",
                    "var x;\nprocedure p;\n  var n;\n  begin n := x end;\nbegin x := 1 end.\n",
                    "x;", "n",
                    "`n` would clash with the variable `n` declared at 3:7, which is visible "
                    "where `x` is used at 4:14"},
        rename_case{"to the procedure it is declared in",
                    "procedure p;\n  var x;\n  begin x := 1 end;\nbegin call p end.\n", "x;", "p",
                    "`p` would clash with the procedure `p` declared at 1:11, which is visible "
                    "where `x` is declared"},
        rename_case{
            "to a name that counts the same as one visible",
            "var abcdefghi;\nprocedure p;\n  var x;\n  begin x := 1 end;\nbegin call p end.\n",
            "x :=", "abcdefghijk",
            "`abcdefghijk` would clash with the variable `abcdefghi` declared at 1:5, "
            "which is visible where `x` is declared"},
        rename_case{"so that an undeclared use would find it",
                    "var x;\nbegin x := 1; n := 2 end.\n", "x :=", "n",
                    "the use of `n` at 2:15 would then find `x` instead of no name (error 11)"}));

TEST(lsp_analysis, rename_range_is_the_name_under_the_cursor) {
  const document_analysis d("var count;\nbegin count := 1 end.\n");
  // The cursor is two letters into the second `count`; the range still covers the whole name.
  EXPECT_EQ(d.rename_range(at(d, "count :=", 0, 2)), word(d, "count", 1));
  EXPECT_EQ(d.rename_range(at(d, "count;")), word(d, "count"));
  // No range on a reserved word, so there is nothing to rename at that place.
  EXPECT_FALSE(d.rename_range(at(d, "begin")).has_value());
}

TEST(lsp_analysis, symbols_nest_procedures_with_their_names) {
  const document_analysis d(
      "const k = 1;\n"
      "var a;\n"
      "procedure p;\n"
      "  var b;\n"
      "  procedure q;\n"
      "    const m = 2;\n"
      "    begin a := m end;\n"
      "  begin call q end;\n"
      "procedure r;\n"
      "  call p;\n"
      "begin call p end.\n");
  const std::vector<document_symbol> top = d.symbols();
  // Takes one level of the tree only, so the nesting is checked by a call for each list of
  // children.
  const auto names_of = [](const std::vector<document_symbol>& list) {
    std::vector<std::string> names;
    for (const document_symbol& s : list) names.push_back(s.name);
    return names;
  };
  EXPECT_EQ(names_of(top), (std::vector<std::string>{"k", "a", "p", "r"}));
  // Refers into `top`, which has to stay unchanged while p is used.
  const document_symbol& p = top[2];
  EXPECT_EQ(names_of(p.children), (std::vector<std::string>{"b", "q"}));
  EXPECT_EQ(names_of(p.children[1].children), (std::vector<std::string>{"m"}));
  EXPECT_TRUE(p.children[0].children.empty());
  // The selection is the name alone, while the range below takes in the whole procedure, its
  // nested ones included.
  EXPECT_EQ(p.selection, word(d, "p;"));
  EXPECT_EQ(p.range.start, at(d, "procedure p"));
  // The range ends behind the closing `end`, three characters on, and before the semicolon.
  EXPECT_EQ(p.range.end, at(d, "end;\nprocedure r", 0, 3));
  EXPECT_EQ(p.children[1].range.start, at(d, "procedure q"));
  EXPECT_EQ(p.children[1].range.end, at(d, "end;\n  begin", 0, 3));
  // A body without begin and end closes with its statement: r ends where the semicolon after "call
  // p" stands.
  EXPECT_EQ(top[3].range, (text_range{at(d, "procedure r"), at(d, ";\nbegin call p")}));
  // For a constant or variable the range is no wider than the name, as several of them may share
  // one `const` or `var`.
  EXPECT_EQ(top[0].range, word(d, "k"));
  EXPECT_EQ(top[0].detail, "const = 1, level 0");
  EXPECT_EQ(p.children[0].detail, "var, level 1, address 3");
  // A constant's level is its block's, though the table keeps none for it.
  const declared_name* m = d.name_at(at(d, "m = 2"));
  ASSERT_NE(m, nullptr);
  // The main program is level 0, p's block 1 and q's block 2, where m is declared.
  EXPECT_EQ(m->level, 2);
  EXPECT_EQ(p.children[1].children[0].detail, "const = 2, level 2");
}

// Every symbol gets one token in the order of the text, and names are classed by what the lookup
// at that place found.
TEST(lsp_analysis, semantic_tokens_class_every_symbol) {
  const document_analysis d(
      "const k = 1;\nvar v;\nprocedure p;\nv := 1;\nbegin v := (k + 2) * v; call p; u := 3 ? "
      "end.\n");
  std::vector<std::pair<std::string, token_class>> seen;
  std::vector<std::string> declared;
  for (const semantic_token& t : d.tokens()) {
    seen.emplace_back(text_in(d, t.range), t.kind);
    // Collected apart, to show that the mark is set at declarations and not at uses: v is used
    // several times but appears once in this list.
    if (t.declaration) declared.push_back(text_in(d, t.range));
  }
  using tc = token_class;
  // The undeclared u keeps a class of its own, and a character that begins no symbol is INVALID
  // and does not end the list. Parentheses count as punctuation, `:=` and `=` as operators.
  const std::vector<std::pair<std::string, token_class>> expected = {
      {"const", tc::KEYWORD}, {"k", tc::CONSTANT},    {"=", tc::OPERATOR},
      {"1", tc::NUMBER},      {";", tc::PUNCTUATION}, {"var", tc::KEYWORD},
      {"v", tc::VARIABLE},    {";", tc::PUNCTUATION}, {"procedure", tc::KEYWORD},
      {"p", tc::PROCEDURE},   {";", tc::PUNCTUATION}, {"v", tc::VARIABLE},
      {":=", tc::OPERATOR},   {"1", tc::NUMBER},      {";", tc::PUNCTUATION},
      {"begin", tc::KEYWORD}, {"v", tc::VARIABLE},    {":=", tc::OPERATOR},
      {"(", tc::PUNCTUATION}, {"k", tc::CONSTANT},    {"+", tc::OPERATOR},
      {"2", tc::NUMBER},      {")", tc::PUNCTUATION}, {"*", tc::OPERATOR},
      {"v", tc::VARIABLE},    {";", tc::PUNCTUATION}, {"call", tc::KEYWORD},
      {"p", tc::PROCEDURE},   {";", tc::PUNCTUATION}, {"u", tc::UNDECLARED},
      {":=", tc::OPERATOR},   {"3", tc::NUMBER},      {"?", tc::INVALID},
      {"end", tc::KEYWORD},   {".", tc::PUNCTUATION},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(declared, (std::vector<std::string>{"k", "v", "p"}));
}

// `pe` and `nd` are read as the one name `pend`, which is declared nowhere, so both pieces are
// UNDECLARED. Each piece gets its own token because an editor need not accept a token that runs
// over a line end.
TEST(lsp_analysis, a_symbol_cut_by_line_ends_is_a_token_on_each_line) {
  const document_analysis d("var ab;\nbegin ab := 1; call pe\r\nnd end.\n");
  std::vector<std::pair<text_range, token_class>> cut;
  for (const semantic_token& t : d.tokens()) {
    // "begin ab := 1; call " fills columns 0 to 19, so the filter keeps what follows it on this
    // line, together with the first token of the next.
    if (t.range.start.line == 1 && t.range.start.column >= 20) cut.emplace_back(t.range, t.kind);
    if (t.range.start.line == 2 && t.range.start.column == 0) cut.emplace_back(t.range, t.kind);
  }
  // The first piece ends at column 22, before the CR, so the line end belongs to neither token.
  EXPECT_EQ(cut, (std::vector<std::pair<text_range, token_class>>{
                     {{{1, 20}, {1, 22}}, token_class::UNDECLARED},
                     {{{2, 0}, {2, 2}}, token_class::UNDECLARED}}));
}

TEST(lsp_analysis, folding_ranges_cover_procedures_and_begin_end_over_lines) {
  const document_analysis d(
      "var x;\n"
      "procedure p;\n"
      "  begin\n"
      "    x := 1\n"
      "  end;\n"
      "procedure q; begin x := 2 end;\n"
      "begin\n"
      "  if x > 0 then begin x := 0;\n"
      "    x := 1 end;\n"
      "  begin x := 3 end;\n"
      "end.\n");
  const std::vector<folding_range> folds = d.folding_ranges();
  std::vector<std::pair<std::int32_t, std::int32_t>> lines;
  std::vector<bool> procedures;
  for (const folding_range& f : folds) {
    lines.emplace_back(f.range.start.line, f.range.end.line);
    procedures.push_back(f.procedure);
  }
  EXPECT_EQ(lines,
            (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 4}, {2, 4}, {6, 10}, {7, 8}}));
  // Marks which folds are whole procedures; p's own begin and end form a separate fold that is not
  // marked.
  EXPECT_EQ(procedures, (std::vector<bool>{true, false, false, false}));
  // Ends behind `end` and before the period, like the range of a compound statement in hover.
  EXPECT_EQ(folds[2].range, (text_range{{6, 0}, {10, 3}}));
}

// Each source must give exactly one hint with a fix, and `fixed` has to compile without errors or
// further actions.
struct fix_case {
  const char* what;
  const char* source;
  hint_kind hint;
  const char* title;
  const char* fixed;  // the text once the fix is made
};

void PrintTo(const fix_case& c, std::ostream* os) {
  *os << c.what;
}

class hint_fixed : public ::testing::TestWithParam<fix_case> {};

// Asks for the fixes of the whole document, makes the only one and analyses the result again.
TEST_P(hint_fixed, by_its_code_action) {
  const fix_case& c = GetParam();
  const document_analysis d(c.source);
  const std::vector<code_action> all = d.code_actions({{0, 0}, {1000, 0}});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].hint, c.hint);
  EXPECT_EQ(all[0].title, c.title);
  const std::string fixed = applied(d, all[0].edits);
  EXPECT_EQ(fixed, c.fixed);
  // Made, the fix leaves no hint and no error.
  const document_analysis after(fixed);
  EXPECT_EQ(after.compiled().error_count(), 0);
  EXPECT_TRUE(after.code_actions({{0, 0}, {1000, 0}}).empty());
  // Only a range that meets the hint's gets it.
  EXPECT_EQ(d.code_actions({all[0].at.start, all[0].at.start}).size(), 1u);
  EXPECT_TRUE(d.code_actions({{99, 0}, {99, 1}}).empty());
}

// The blank goes directly behind the first piece and before the line end, so CR LF stays together
// and an empty line in between is kept. For `myVar` the hint covers `Var`, and only that part is
// rewritten. Leaving out `odd` takes the blank after it too, so "if odd x = 1" becomes "if x = 1".
INSTANTIATE_TEST_SUITE_P(
    lsp_analysis, hint_fixed,
    ::testing::Values(
        fix_case{"the line-end trap", "procedure outer;\n  call outer;\nbegin call outer\nend.\n",
                 hint_kind::JOINED_WORD, "Insert a blank at the line end between `outer` and `end`",
                 "procedure outer;\n  call outer;\nbegin call outer \nend.\n"},
        fix_case{"the line-end trap with CR LF", "var x, y;\r\nbegin x := y\r\nend.\r\n",
                 hint_kind::JOINED_WORD, "Insert a blank at the line end between `y` and `end`",
                 "var x, y;\r\nbegin x := y \r\nend.\r\n"},
        fix_case{"the line-end trap across an empty line", "var x, y;\nbegin x := y\n\nend.\n",
                 hint_kind::JOINED_WORD, "Insert a blank at the line end between `y` and `end`",
                 "var x, y;\nbegin x := y \n\nend.\n"},
        fix_case{"a capital letter inside a name", "var myvar;\nbegin myVar := 1 end.\n",
                 hint_kind::CAPITAL_LETTER, "Write `Var` in lower case: `var`",
                 "var myvar;\nbegin myvar := 1 end.\n"},
        fix_case{"a capital letter", "var x;\nBegin x := 1 end.\n", hint_kind::CAPITAL_LETTER,
                 "Write `Begin` in lower case: `begin`", "var x;\nbegin x := 1 end.\n"},
        fix_case{"odd with a relation", "var x;\nbegin if odd x = 1 then x := 0 end.\n",
                 hint_kind::ODD_RELATION, "Leave out `odd`, so that the relation compares",
                 "var x;\nbegin if x = 1 then x := 0 end.\n"}));

TEST(lsp_analysis, hints_without_one_fix_get_no_action) {
  const document_analysis d("var x, x;\n{ note }\nbegin x := 1 end.\n");
  std::vector<hint_kind> kinds;
  for (std::int32_t i = 0; i < d.compiled().state().hints.count; ++i) {
    kinds.push_back(d.compiled().state().hints.items[static_cast<std::size_t>(i)].kind);
  }
  // Establishes first that both hints were found; otherwise the empty list of actions below would
  // prove nothing.
  EXPECT_EQ(kinds, (std::vector<hint_kind>{hint_kind::DECLARED_TWICE, hint_kind::COMMENT}));
  EXPECT_TRUE(d.code_actions({{0, 0}, {1000, 0}}).empty());
}

TEST(lsp_analysis, survives_an_unfinished_an_empty_and_a_binary_document) {
  const document_analysis unfinished("var x;\nprocedure p;\n  begin x := ");
  // The text breaks off inside an assignment, so no program results, but what was read up to there
  // can still be asked for.
  EXPECT_FALSE(unfinished.compiled().compiled());
  ASSERT_EQ(unfinished.names().size(), 2u);
  // The assignment has no right side yet, and its target already counts as a use of x.
  EXPECT_EQ(unfinished.names()[0].uses.size(), 1u);
  EXPECT_EQ(unfinished.symbols().size(), 2u);
  // The length 5 is given because a string_view made from the literal alone would stop at the
  // first zero byte and repeat the empty case.
  for (const std::string_view text : {std::string_view(""), std::string_view("\0\0\xff\n\0", 5)}) {
    const document_analysis d(text);
    EXPECT_TRUE(d.names().empty());
    EXPECT_FALSE(d.hover({0, 0}).has_value());
    // With no name at the position the rename is refused, although `x` would be a valid new name.
    EXPECT_FALSE(d.rename({0, 0}, "x").ok);
    EXPECT_TRUE(d.folding_ranges().empty());
  }
}

}  // namespace
}  // namespace pl0::lsp
