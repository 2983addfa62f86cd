// The compile told as events: the whole sequence of a small program, error recovery, an early
// ending, the bound on what is kept, and for every golden case the instructions, names and
// errors told equal to the compile's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/compile_trace.h"
#include "driver/compilation.h"
#include "driver/compile_recorder.h"
#include "driver/output_sink.h"
#include "support/event_checks.h"

namespace pl0 {
namespace {

// The compile runs inside the constructor of compilation, so the whole trace has gone to the sink
// once c exists, and finish() is not needed.
std::string trace_of(const std::string& source) {
  std::string text;
  {
    // The sink writes into text, so it is flushed and then destroyed, after the trace and the
    // compilation that use it, before text is returned.
    output_sink sink(text);
    compile_trace trace(sink);
    compilation c(source, &trace);
    sink.flush();
  }
  return text;
}

// Keeps a compile together with the events it told. The order of the members matters: events is
// made first, because the constructor of c already tells its events to it, and is destroyed last,
// so the compilation never outlives its recorder.
struct recorded {
  std::unique_ptr<compile_recorder> events = std::make_unique<compile_recorder>();
  std::unique_ptr<compilation> c;
  explicit recorded(const std::string& source)
      : c(std::make_unique<compilation>(source, events.get())) {}
  // Copies the matching events in the order they were told, so an index into the result is the
  // rank among events of that kind, not the place in the recorder.
  std::vector<compile_event> of_kind(compile_event_kind kind) const {
    std::vector<compile_event> found;
    for (std::size_t i = 0; i < events->size(); ++i) {
      if ((*events)[i].kind == kind) found.push_back((*events)[i]);
    }
    return found;
  }
};

// Every event, worked out from the parser by hand: the scanner reads one symbol ahead, so each
// symbol shows just after the construct before it has taken its own; every factor and statement
// ends with a test that finds its symbol at once.
TEST(compile_events, of_a_small_program_in_full) {
  // The source is small but reaches a constant, a variable, a procedure using a variable one level
  // out, a loop and a condition with "odd". The line breaks and indentation count, since the trace
  // gives positions as line:column.
  const std::string source =
      "const n = 2;\n"
      "var x;\n"
      "procedure p;\n"
      "  x := x - 1;\n"
      "begin\n"
      "  x := n;\n"
      "  while x > 0 do\n"
      "    if odd x then call p\n"
      " end.\n";
  // Jumps are told twice, once with argument 0 and once as a fix when the target is known. JMP 0
  // becomes 8, past the code of p in 1..7; JMC 14 becomes 20, past the loop; JMP 19 goes back to
  // 11, where the condition begins. Addresses start at 3, so p without variables reserves 3 and
  // the main block with x reserves 4. Indentation is two blanks for each open procedure, and the
  // text starts right after the parenthesis, as a line break there would be part of it.
  EXPECT_EQ(trace_of(source), R"(sym const 1:1
enter block follow {. begin if while call const var procedure}
  gen 0 JMP 0 0 for 1:1
  sym ident n 1:7
  enter constdeclaration
    sym = 1:9
    sym number 2 1:11
    name 1 n const value 2
    sym ; 1:12
  leave constdeclaration
  sym var 2:1
  sym ident x 2:5
  enter vardeclaration
    name 2 x var level 0 address 3
    sym ; 2:6
  leave vardeclaration
  sym procedure 3:1
  sym ident p 3:11
  name 3 p procedure level 0 address 0 size 0
  sym ; 3:12
  sym ident x 4:3
  enter block follow {; . begin if while call const var procedure}
    place 3 p address 1 size 0
    gen 1 JMP 0 0 for 3:1
    enter test expected {ident begin if while call} stop {const var procedure}
    leave test
    fix 1 -> 2
    place 3 p address 2 size 3
    gen 2 INT 0 3 for 3:1
    enter statement follow {; . begin end if while call const var procedure}
      lookup x -> 2
      sym := 4:5
      sym ident x 4:8
      enter expression follow {; . begin end if while call const var procedure}
        enter term follow {+ - ; . begin end if while call const var procedure}
          enter factor follow {+ - * / ; . begin end if while call const var procedure}
            enter test expected {ident number (} stop {+ - * / ; . begin end if while call const var procedure}
            leave test
            lookup x -> 2
            gen 3 LOD 1 3 for 4:8
            sym - 4:10
            enter test expected {+ - * / ; . begin end if while call const var procedure} stop {(}
            leave test
          leave factor
        leave term
        sym number 1 4:12
        enter term follow {+ - ; . begin end if while call const var procedure}
          enter factor follow {+ - * / ; . begin end if while call const var procedure}
            enter test expected {ident number (} stop {+ - * / ; . begin end if while call const var procedure}
            leave test
            gen 4 LIT 0 1 for 4:12
            sym ; 4:13
            enter test expected {+ - * / ; . begin end if while call const var procedure} stop {(}
            leave test
          leave factor
        leave term
        gen 5 OPR 0 3 for 4:10
      leave expression
      gen 6 STO 1 3 for 4:3
      enter test expected {; . begin end if while call const var procedure} stop {}
      leave test
    leave statement
    gen 7 OPR 0 0 for 4:12
    enter test expected {; . begin if while call const var procedure} stop {; . begin end if while call const var procedure}
    leave test
    list 2..7
  leave block
  sym begin 5:1
  enter test expected {ident begin if while call procedure} stop {. begin if while call const var procedure}
  leave test
  enter test expected {ident begin if while call} stop {const var procedure}
  leave test
  fix 0 -> 8
  gen 8 INT 0 4 for 5:1
  enter statement follow {; . begin end if while call const var procedure}
    sym ident x 6:3
    enter statement follow {; . begin end if while call const var procedure}
      lookup x -> 2
      sym := 6:5
      sym ident n 6:8
      enter expression follow {; . begin end if while call const var procedure}
        enter term follow {+ - ; . begin end if while call const var procedure}
          enter factor follow {+ - * / ; . begin end if while call const var procedure}
            enter test expected {ident number (} stop {+ - * / ; . begin end if while call const var procedure}
            leave test
            lookup n -> 1
            gen 9 LIT 0 2 for 6:8
            sym ; 6:9
            enter test expected {+ - * / ; . begin end if while call const var procedure} stop {(}
            leave test
          leave factor
        leave term
      leave expression
      gen 10 STO 0 3 for 6:3
      enter test expected {; . begin end if while call const var procedure} stop {}
      leave test
    leave statement
    sym while 7:3
    enter statement follow {; . begin end if while call const var procedure}
      sym ident x 7:9
      enter condition follow {; . begin end if while do call const var procedure}
        enter expression follow {= # < <= > >= ; . begin end if while do call const var procedure}
          enter term follow {+ - = # < <= > >= ; . begin end if while do call const var procedure}
            enter factor follow {+ - * / = # < <= > >= ; . begin end if while do call const var procedure}
              enter test expected {ident number (} stop {+ - * / = # < <= > >= ; . begin end if while do call const var procedure}
              leave test
              lookup x -> 2
              gen 11 LOD 0 3 for 7:9
              sym > 7:11
              enter test expected {+ - * / = # < <= > >= ; . begin end if while do call const var procedure} stop {(}
              leave test
            leave factor
          leave term
        leave expression
        sym number 0 7:13
        enter expression follow {; . begin end if while do call const var procedure}
          enter term follow {+ - ; . begin end if while do call const var procedure}
            enter factor follow {+ - * / ; . begin end if while do call const var procedure}
              enter test expected {ident number (} stop {+ - * / ; . begin end if while do call const var procedure}
              leave test
              gen 12 LIT 0 0 for 7:13
              sym do 7:15
              enter test expected {+ - * / ; . begin end if while do call const var procedure} stop {(}
              leave test
            leave factor
          leave term
        leave expression
        gen 13 OPR 0 12 for 7:11
      leave condition
      gen 14 JMC 0 0 for 7:3
      sym if 8:5
      enter statement follow {; . begin end if while call const var procedure}
        sym odd 8:8
        enter condition follow {; . begin end if then while do call const var procedure}
          sym ident x 8:12
          enter expression follow {; . begin end if then while do call const var procedure}
            enter term follow {+ - ; . begin end if then while do call const var procedure}
              enter factor follow {+ - * / ; . begin end if then while do call const var procedure}
                enter test expected {ident number (} stop {+ - * / ; . begin end if then while do call const var procedure}
                leave test
                lookup x -> 2
                gen 15 LOD 0 3 for 8:12
                sym then 8:14
                enter test expected {+ - * / ; . begin end if then while do call const var procedure} stop {(}
                leave test
              leave factor
            leave term
          leave expression
          gen 16 OPR 0 6 for 8:8
        leave condition
        sym call 8:19
        gen 17 JMC 0 0 for 8:5
        enter statement follow {; . begin end if while call const var procedure}
          sym ident p 8:24
          lookup p -> 3
          gen 18 CAL 0 2 for 8:24
          sym end 9:2
          enter test expected {; . begin end if while call const var procedure} stop {}
          leave test
        leave statement
        fix 17 -> 19
        enter test expected {; . begin end if while call const var procedure} stop {; . begin end if then while do call const var procedure}
        leave test
      leave statement
      gen 19 JMP 0 11 for 7:3
      fix 14 -> 20
      enter test expected {; . begin end if while call const var procedure} stop {; . begin end if while do call const var procedure}
      leave test
    leave statement
    sym . 9:5
    enter test expected {; . begin end if while call const var procedure} stop {; . begin end if while call const var procedure}
    leave test
  leave statement
  gen 20 OPR 0 0 for 9:2
  enter test expected {. begin if while call const var procedure} stop {; . begin end if while call const var procedure}
  leave test
  list 8..20
  hide 1..3
leave block
ended: the whole text is compiled
)");
}

TEST(compile_events, show_what_recovery_skipped_and_which_set_stopped_it) {
  // "then do" before a factor: skipped up to the number, which the test expects; ")" skipped up
  // to the ";" of the set that follows the factor.
  const recorded r(
      "var x;\n"
      "begin x := then do 3;\n"
      " x := ) ;\n"
      "end.");
  const std::vector<compile_event> errors = r.of_kind(compile_event_kind::ERROR);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].value, 24);
  EXPECT_EQ(errors[0].at.offset, 18);
  EXPECT_EQ(errors[1].value, 24);
  EXPECT_EQ(errors[1].at.offset, 35);
  const std::vector<compile_event> skips = r.of_kind(compile_event_kind::SKIPPED);
  ASSERT_EQ(skips.size(), 2u);
  // In a skip, index is the number of symbols passed over, at is the first of them, to is the
  // last, and sym is the one that stopped the skipping and was not skipped. Here "then" at 18 and
  // "do" at 23 are passed over and the number stops it.
  EXPECT_EQ(skips[0].procedure, parse_procedure::TEST);
  EXPECT_EQ(skips[0].index, 2);
  EXPECT_EQ(skips[0].at.offset, 18);
  EXPECT_EQ(skips[0].to.offset, 23);
  EXPECT_EQ(skips[0].to.length, 2);
  EXPECT_EQ(skips[0].sym, symbol::NUMBER);
  EXPECT_EQ(skips[0].stopped_by, STOPPED_BY_GIVEN);
  // One symbol skipped makes at and to the same place. The ";" is not among the symbols a factor
  // can begin with, so the stop set is what ends the skip.
  EXPECT_EQ(skips[1].index, 1);
  EXPECT_EQ(skips[1].at.offset, 35);
  EXPECT_EQ(skips[1].to.offset, 35);
  EXPECT_EQ(skips[1].sym, symbol::SEMICOLON);
  EXPECT_EQ(skips[1].stopped_by, STOPPED_BY_STOP);
  // The last argument is the length of the source, 43 characters here. An empty result means that
  // the events and the compilation agree.
  EXPECT_EQ(event_fault(*r.events, *r.c, 43), "");

  // As the trace writes them.
  const std::string text = trace_of("var x;\nbegin x := then do 3;\n x := ) ;\nend.");
  // The error is told first, then the symbols read while skipping, and the skip itself only when
  // its end is known. The 14 blanks stand for seven open procedures: block, two statements,
  // expression, term, factor and test.
  EXPECT_NE(text.find("              error 24 2:12\n"
                      "              sym do 2:17\n"
                      "              sym number 3 2:20\n"
                      "              skip 2 symbols from 2:12 to 2:17, stopped by number in the "
                      "expected set\n"
                      "            leave test\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("skip 1 symbol from 3:7 to 3:7, stopped by ; in the stop set\n"),
            std::string::npos);
}

// "then" at 6 and "1" at 11 are passed over. The skip is told by the statement and not by a test,
// so procedure differs from the skips of a factor, and the set that stopped it counts as the given
// one.
TEST(compile_events, of_a_statement_skipping_to_its_follow_set) {
  // "then" cannot begin a statement: the statement itself skips to the "end" that may follow it.
  const recorded r("begin then 1 end.");
  const std::vector<compile_event> skips = r.of_kind(compile_event_kind::SKIPPED);
  ASSERT_EQ(skips.size(), 1u);
  EXPECT_EQ(skips[0].procedure, parse_procedure::STATEMENT);
  EXPECT_EQ(skips[0].index, 2);
  EXPECT_EQ(skips[0].at.offset, 6);
  EXPECT_EQ(skips[0].to.offset, 11);
  EXPECT_EQ(skips[0].sym, symbol::ENDSYM);
  EXPECT_EQ(skips[0].stopped_by, STOPPED_BY_GIVEN);
}

// An early ending unwinds every active procedure, each told as left, and is the last event.
TEST(compile_events, of_an_early_ending_leave_every_procedure_and_end_with_it) {
  struct early_case {
    std::string source;
    run_ending ending;
  };
  // The parentheses are never closed, so a compile that did not stop at the nesting bound would
  // reach the end of the text and be INCOMPLETE instead of TOO_DEEP.
  std::string deep = "var x; begin x := ";
  for (int i = 0; i < max_nesting; ++i) deep += "(";
  // 100 assignments need 3 + 2 * 100 = 203 instructions, more than the 201 the code store holds.
  std::string long_code = "var x; begin";
  for (int i = 0; i < 100; ++i) long_code += " x := 1;";
  // y is not declared, so each statement is an error, and 31 of them reach the count that ends the
  // compile. With 30 it would go on to the end.
  std::string many_errors = "begin";
  for (int i = 0; i < 31; ++i) many_errors += " y := 1;";
  const early_case cases[] = {
      {"var x; begin x := (1 + ", run_ending::INCOMPLETE},
      {"begin while 1 = 1 do x", run_ending::INCOMPLETE},
      {deep, run_ending::TOO_DEEP},
      {long_code + " end.", run_ending::TOO_LONG},
      {many_errors + " end.", run_ending::TOO_MANY_ERRORS},
  };
  for (const early_case& e : cases) {
    const recorded r(e.source);
    ASSERT_FALSE(r.c->compiled());
    // Checked for each ending, since events and compilation must agree on a compile that was cut
    // short as well. The message shows only the start of the source, because the generated ones
    // are long.
    EXPECT_EQ(event_fault(*r.events, *r.c, static_cast<std::int64_t>(e.source.size())), "")
        << e.source.substr(0, 40);
    const compile_event& last = (*r.events)[r.events->size() - 1];
    EXPECT_EQ(last.kind, compile_event_kind::ENDED);
    EXPECT_EQ(last.ending, e.ending);
    // The event before the ending must be a leave, the one of the outermost procedure: nothing is
    // told between the unwinding and the ending.
    EXPECT_EQ((*r.events)[r.events->size() - 2].kind, compile_event_kind::LEFT);
  }
  const std::string text = trace_of("var x; begin x := (1 + ");
  // The text runs out inside the parenthesis, and the procedures still open are left from the
  // innermost outwards: the factor that holds the parenthesis first, the block last. The final
  // line has no indentation because nothing is open any more.
  const std::string tail =
      "          leave factor\n"
      "        leave term\n"
      "      leave expression\n"
      "    leave statement\n"
      "  leave statement\n"
      "leave block\n"
      "ended early: program incompleted\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The 31st error ending the compile inside a declaration (here error 31, a constant above 2048)
// leaves the table holding only the names stored and told before it.
TEST(compile_events, of_too_many_errors_inside_a_declaration_count_only_the_names_told) {
  std::string source = "const";
  // ":=" in place of "=" is an error in each of the 30 declarations, but the name is still stored.
  // That brings the compile to 30 errors with c0 to c29 in the table, one short of the end.
  for (int i = 0; i < 30; ++i) source += " c" + std::to_string(i) + " := 1,";
  source += " n = 3000;";
  const recorded r(source);
  ASSERT_EQ(r.c->ending(), run_ending::TOO_MANY_ERRORS);
  // This 31 is the number of the error for a constant that is too large, not the count of errors.
  // That it is also the 31st error is a coincidence of the source.
  EXPECT_EQ(r.of_kind(compile_event_kind::ERROR).back().value, 31);
  EXPECT_EQ(event_fault(*r.events, *r.c, static_cast<std::int64_t>(source.size())), "");
  // n is missing from both: the compile ended before it was stored, and no event told it. Counting
  // it on one side only would make the table and the events disagree.
  EXPECT_EQ(r.c->name_count(), 30);
  EXPECT_EQ(r.of_kind(compile_event_kind::NAME_ENTERED).size(), 30u);
}

TEST(compile_events, keep_the_first_ones_and_the_ending_and_count_the_others) {
  std::string source = "begin";
  // Each ";" ends an empty statement, which yields several events without any code, so the
  // recorder fills up while the code store stays nearly empty and the compile still succeeds.
  for (int i = 0; i < 50000; ++i) source += " ;";
  source += " end.";
  const recorded r(source);
  ASSERT_TRUE(r.c->compiled());
  // The recorder keeps the events from the beginning, and its last place goes to the ending even
  // though events before it were dropped. A reader can therefore rely on the final event being
  // ENDED, however long the source.
  EXPECT_EQ(r.events->size(), compile_recorder::capacity);
  EXPECT_GT(r.events->dropped(), 0);
  EXPECT_EQ((*r.events)[0].kind, compile_event_kind::SYMBOL);
  EXPECT_EQ((*r.events)[compile_recorder::capacity - 1].kind, compile_event_kind::ENDED);
  // The comparison must also hold for a recorder that has dropped events, so it has to take the
  // dropped ones into account.
  EXPECT_EQ(event_fault(*r.events, *r.c, static_cast<std::int64_t>(source.size())), "");
  // Without a bound, as the trace writes them: every symbol once.
  const std::string text = trace_of(source);
  // The blank in the search text matters, since it keeps words such as "symbols" from being
  // counted. The expected number is 1 for "begin", 50000 for ";", and 2 for "end" and ".", 50003
  // in all.
  std::size_t symbols = 0;
  for (std::size_t at = text.find("sym "); at != std::string::npos; at = text.find("sym ", at + 1))
    ++symbols;
  EXPECT_EQ(symbols, 50003u);
  // The trace writes one line for each event, so its lines must equal the events kept plus those
  // dropped. An event lost without being counted would show here.
  EXPECT_EQ(static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n')),
            static_cast<std::int64_t>(compile_recorder::capacity) + r.events->dropped());
}

// Read in binary so that line ends stay as they are in the file: offsets and the length given to
// event_fault count the bytes of this text. A file that cannot be opened gives an empty string, so
// callers look first whether it exists.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The instructions emitted are the code, the names entered the table, the errors reported the
// errors, for every golden case.
TEST(compile_events, of_every_golden_case_tell_its_code_names_and_errors) {
  std::size_t cases = 0;
  for (const auto& item : std::filesystem::directory_iterator(GOLDEN_DIR)) {
    const std::filesystem::path source = item.path() / "ZDROJ.PL0";
    // Entries of the directory without a source of this name are not cases and are passed over.
    if (!std::filesystem::exists(source)) continue;
    const std::string text = read_file(source);
    const recorded r(text);
    EXPECT_EQ(event_fault(*r.events, *r.c, static_cast<std::int64_t>(text.size())), "")
        << item.path().filename();
    ++cases;
  }
  // Without a lower bound the loop would pass on a directory with no cases in it.
  EXPECT_GT(cases, 50u);
}

// Watching changes nothing of what the compile prints and writes.
TEST(compile_events, leave_the_output_and_listing_as_they_are) {
  for (const auto& item : std::filesystem::directory_iterator(GOLDEN_DIR)) {
    const std::filesystem::path source = item.path() / "ZDROJ.PL0";
    if (!std::filesystem::exists(source)) continue;
    const std::string text = read_file(source);
    // Both compile the same text, one with a recorder and one without, and both are finished
    // before their output and listing are compared, so what finish() adds is compared too.
    recorded watched(text);
    compilation plain(text);
    watched.c->finish();
    plain.finish();
    EXPECT_EQ(watched.c->output(), plain.output()) << item.path().filename();
    EXPECT_EQ(watched.c->listing(), plain.listing()) << item.path().filename();
  }
}

// The sets of an event are as wide as the symbols: a 33rd member takes a second word, and every
// symbol of a set, the last one included, comes through bits_of.
TEST(symbol_bits, are_as_wide_as_the_symbols_there_are) {
  // A word holds 32 bits and the number of words is rounded up: 32 members fit in one, 33 need
  // two, 64 fill two exactly.
  static_assert(bit_words<32>::size == 1 && bit_words<33>::size == 2 && bit_words<64>::size == 2);
  // Together the two conditions ask for the smallest number of words that is enough. With 33
  // symbols, size 2 passes, as 64 >= 33 and 32 < 33; size 1 would fail the first and size 3 the
  // second.
  static_assert(symbol_bits::size * 32 >= symbol_count &&
                (symbol_bits::size - 1) * 32 < symbol_count);
  bit_words<33> wide;
  // Member 32 belongs to word 32 / 32 = 1 at bit 32 % 32 = 0, so that word becomes 1. If the bit
  // wrapped into the first word, member 0 would appear to be set, which the loop below rules out.
  wide.add(32);
  EXPECT_TRUE(wide.has(32));
  EXPECT_EQ(wide.words[0], 0u);
  EXPECT_EQ(wide.words[1], 1u);
  for (unsigned i = 0; i < 32; ++i) EXPECT_FALSE(wide.has(i)) << i;

  symbol_set every{};
  for (int i = 0; i < symbol_count; ++i) every.add(static_cast<symbol>(i));
  // The full set shows that no symbol is lost on the way through bits_of, but it cannot show one
  // landing in the wrong place. The set with only the last symbol does that: exactly one bit may
  // answer, and it must be the last.
  const symbol_bits all = bits_of(every);
  for (int i = 0; i < symbol_count; ++i) EXPECT_TRUE(has_symbol(all, static_cast<symbol>(i))) << i;
  symbol_set last{};
  last.add(static_cast<symbol>(symbol_count - 1));
  const symbol_bits one = bits_of(last);
  for (int i = 0; i < symbol_count; ++i) {
    EXPECT_EQ(has_symbol(one, static_cast<symbol>(i)), i == symbol_count - 1) << i;
  }
}

// Every symbol has a spelling of its own, and the reserved words are the words among them.
TEST(symbol_table, spells_every_symbol_once) {
  // Views are enough here, because the spellings belong to symbol_table, which outlives the set.
  std::set<std::string_view> seen;
  int words = 0;
  for (const symbol_info& s : symbol_table) {
    EXPECT_FALSE(s.spelling.empty()) << s.name;
    // insert reports false for a spelling already seen, so two symbols sharing one fail here with
    // the spelling named.
    EXPECT_TRUE(seen.insert(s.spelling).second) << s.spelling;
    // The comparison adds 1 for a word and 0 for the others. The sum must match
    // reserved_word_count, so a new reserved word has to change both.
    words += s.kind == spelling_kind::WORD;
  }
  EXPECT_EQ(words, reserved_word_count);
  EXPECT_EQ(symbol_spelling(symbol::BECOMES), ":=");
  // The table is indexed by the value of the symbol, so its rows must stand in the order of the
  // enumeration. A row out of place would give symbols the name and spelling of another.
  EXPECT_EQ(symbol_table[static_cast<std::size_t>(symbol::PROCSYM)].name, "PROCSYM");
}

}  // namespace
}  // namespace pl0
