// json_result fed the lines of a run as the machine reports them: the stores of today's code,
// and the "output" of code that also holds an instruction printing without storing (the way the
// language is extended, see docs/extending.md), each line with its kind.
#include "console/json_result.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "state_fixture.h"

namespace pl0::unit {
namespace {

using nlohmann::json;

// The OPR sub-code that the hand-made code below prints with.
constexpr std::int32_t opr_printing = 14;

bool prints_with_opr_printing(const instruction& code) {
  return prints_value(code) || (code.operation == fct::OPR && code.argument == opr_printing);
}

// "var x": x := 5, with_write: a line printed by OPR 0 14 alone, x := 7.
void load_code(compiler_state& s, bool with_write) {
  std::vector<instruction> code = {{fct::JMP, 0, 1}, {fct::ING, 0, 4}, {fct::LIT, 0, 5},
                                   {fct::STO, 0, 3}, {fct::LIT, 0, 7}, {fct::STO, 0, 3},
                                   {fct::OPR, 0, 0}};
  if (with_write) code.insert(code.begin() + 4, {{fct::LIT, 0, 6}, {fct::OPR, 0, opr_printing}});
  s.code_index = 0;
  for (const instruction& i : code) {
    if (i.operation == fct::STO)
      s.code_origins.at(static_cast<std::size_t>(s.code_index)).entry = 1;
    s.code_store.at(static_cast<std::size_t>(s.code_index++)) = i;
  }
  s.identifier_table[1] = zaznam::located(ident_kind::OVARIABLE, make_ident_name("x"), 0, 3, 0);
  s.last_entry = 1;
  s.ending = run_ending::RAN;
}

// The document of that run, fed its lines as the machine reports them.
json document(compiler_state& s, json_result::printing_test prints, bool with_write) {
  load_code(s, with_write);
  std::string text;
  {
    const auto sink = std::make_unique<output_sink>(text);
    json_result result(*sink, prints);
    result.begin(s, "prog.pl0");
    result.stored(3, 3, 5);
    if (with_write) result.printed(5, 6);
    result.stored(with_write ? 7 : 5, 3, 7);
    result.finish(s, "prog.pl0", s.code_index);
    sink->flush();
  }
  return json::parse(text);
}

TEST(json_result, code_that_prints_only_by_storing_has_stores_without_kinds) {
  state_fixture f;

  const json d = document(f.state(), prints_value, false);

  EXPECT_FALSE(d.contains("output"));
  EXPECT_EQ(d["stores"], json::parse(R"([
      {"instruction":3,"name":"x","level":0,"address":3,"value":5},
      {"instruction":5,"name":"x","level":0,"address":3,"value":7}])"));
  EXPECT_EQ(d["steps"], 7);
}

TEST(json_result, code_that_also_prints_without_storing_has_output_with_each_lines_kind) {
  state_fixture f;

  const json d = document(f.state(), prints_with_opr_printing, true);

  EXPECT_FALSE(d.contains("stores"));
  EXPECT_EQ(d["output"], json::parse(R"([
      {"instruction":3,"kind":"store","name":"x","level":0,"address":3,"value":5},
      {"instruction":5,"kind":"write","value":6},
      {"instruction":7,"kind":"store","name":"x","level":0,"address":3,"value":7}])"));
  EXPECT_EQ(d["code"].size(), 8u);  // the closing return left out, as in the listing
}

}  // namespace
}  // namespace pl0::unit
