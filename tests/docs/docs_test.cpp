// The documents in docs/ show what the program does: every example in them is compiled and run,
// and what they show is compared with what the program prints, lists and holds; code templates
// and tables of code are laid on the code the compiler generates. A block or table that no test
// compares carries "<!-- not checked: why -->" on the line before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compile_events.h"
#include "console/console_observer.h"
#include "driver/compilation.h"
#include "driver/compiler_state.h"
#include "driver/output_sink.h"
#include "driver/run.h"
#include "lexer/error_texts.h"
#include "support/program_run.h"

namespace pl0 {
namespace {

// A fenced block of a markdown file, with the headings it stands under.
struct fenced_block {
  std::string info;        // the word after the opening fence
  std::string body;        // its lines, each with its line end (and without the fence's indent)
  std::string section;     // the last "## " heading before it
  std::string subsection;  // the last "### " heading before it (in the same section)
  int line = 0;            // of the opening fence, from 1
  std::string marker;      // "<!-- not checked: why -->" on the line before, if it is there
};

// A table: its rows, each "|" line as it is written.
struct table_block {
  std::vector<std::string> rows;
  std::string preceding;  // the last text line before it (not a heading, block or marker)
  int line = 0;
  std::string marker;
};

struct markdown {
  std::string name;
  std::vector<std::string> lines;
  std::vector<fenced_block> blocks;
  std::vector<table_block> tables;
  std::set<int> compared;  // the first lines of the blocks and tables a test compared
};

// The "<!-- not checked: why -->" of a block or table: the line just before it says why nothing
// compares it with the program.
std::string marker_before(const std::vector<std::string>& lines, std::size_t i) {
  static const std::regex marker(R"( *<!-- not checked: .+ -->)");
  return i > 0 && std::regex_match(lines[i - 1], marker) ? lines[i - 1] : "";
}

markdown read_markdown(const std::string& path) {
  markdown doc;
  doc.name = std::filesystem::path(path).filename().string();
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  for (std::string line; std::getline(file, line);) doc.lines.push_back(line);
  std::string section;
  std::string subsection;
  std::string preceding;
  static const std::regex fence(R"(( *)```(\S*))");
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const std::string& line = doc.lines[i];
    std::smatch m;
    if (line.starts_with("## ")) {
      section = line.substr(3);
      subsection.clear();
    } else if (line.starts_with("### ")) {
      subsection = line.substr(4);
    } else if (std::regex_match(line, m, fence)) {
      const std::string indent = m[1];
      fenced_block block{
          m[2], "", section, subsection, static_cast<int>(i) + 1, marker_before(doc.lines, i)};
      for (++i; i < doc.lines.size() && doc.lines[i] != indent + "```"; ++i)
        block.body += doc.lines[i].substr(std::min(indent.size(), doc.lines[i].size())) + "\n";
      doc.blocks.push_back(block);
    } else if (line.starts_with("|")) {
      table_block table{{}, preceding, static_cast<int>(i) + 1, marker_before(doc.lines, i)};
      for (; i < doc.lines.size() && doc.lines[i].starts_with("|"); ++i)
        table.rows.push_back(doc.lines[i]);
      doc.tables.push_back(table);
      --i;
    } else if (!line.empty() && marker_before(doc.lines, i + 1).empty()) {
      preceding = line;
    }
  }
  return doc;
}

struct example_run {
  std::string out;
  std::string err;
  std::string listing;
};

// Runs `source` as the console does for "pl0 [--explain] [--trace] example.pl0".
example_run run_example(const std::string& source, bool explain, bool trace) {
  testing::scratch_directory dir;
  dir.write("example.pl0", source);
  example_run result;
  output_sink out(result.out);
  output_sink err(result.err);
  console_options options;
  options.run.source_path = "example.pl0";
  options.explain = explain;
  options.trace = trace;
  console_observer observer(options, err);
  options.run.observer = &observer;
  run_pl0(dir.path().c_str(), out, err, options.run);
  result.listing = testing::read_file(dir.path() / "TAB.SYM");
  return result;
}

// The instruction lines of a listing (on standard output or in TAB.SYM), each with a line end.
std::string instruction_lines(const std::string& text) {
  static const std::regex instruction(R"(^ *\d+ [A-Z]{3} .*)");
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, instruction)) kept += line + "\n";
  }
  return kept;
}

// Checks a stack drawing: "after N instructions: P=p B=b T=t", then lines "cell value what".
void check_stack(const std::string& source, const fenced_block& drawing) {
  std::istringstream lines(drawing.body);
  std::string head;
  std::getline(lines, head);
  static const std::regex heading(R"(after (\d+) instructions: P=(\d+) B=(\d+) T=(\d+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(head, m, heading)) << "line " << drawing.line << ": " << head;
  compilation c(source);
  ASSERT_TRUE(c.compiled());
  machine_session* session = c.start_session();
  ASSERT_NE(session, nullptr);
  for (int i = 0; i < std::stoi(m[1]); ++i) session->step();
  EXPECT_EQ(session->registers().program_address, std::stoi(m[2])) << "line " << drawing.line;
  EXPECT_EQ(session->registers().base_address, std::stoi(m[3])) << "line " << drawing.line;
  EXPECT_EQ(session->registers().stack_top, std::stoi(m[4])) << "line " << drawing.line;
  static const std::regex row(R"( *(\d+) +(-?\d+)  .*)");
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(std::regex_match(line, m, row)) << "line " << drawing.line << ": " << line;
    EXPECT_EQ(session->cells().at(std::stoul(m[1])), std::stoi(m[2]))
        << "line " << drawing.line << ": " << line;
  }
}

// Every block that follows a ```pl0 block (up to the next one) shows that program: its screen
// listing, its TAB.SYM code, its trace, its --explain output, or its stack after some steps.
// Returns the number of blocks compared.
int check_examples(markdown& doc) {
  int compared = 0;
  const fenced_block* program = nullptr;
  for (const fenced_block& block : doc.blocks) {
    if (block.info == "pl0") {
      program = &block;
      continue;
    }
    if (program == nullptr) continue;
    const std::string& source = program->body;
    const std::string where = "block at line " + std::to_string(block.line);
    if (block.info == "listing") {
      EXPECT_EQ(block.body, instruction_lines(run_example(source, false, false).out)) << where;
    } else if (block.info == "tabsym") {
      EXPECT_EQ(block.body, instruction_lines(run_example(source, false, false).listing)) << where;
    } else if (block.info == "trace") {
      EXPECT_EQ(block.body, run_example(source, false, true).err) << where;
    } else if (block.info == "explain") {
      EXPECT_EQ(block.body, run_example(source, true, false).err) << where;
    } else if (block.info == "stack") {
      check_stack(source, block);
    } else {
      continue;
    }
    ++compared;
    doc.compared.insert(block.line);
    doc.compared.insert(program->line);
  }
  return compared;
}

// --- Code templates and construct tables, against the code the compiler generates ---

// What the compiler knew when it emitted each instruction, told by its compile events: how deep
// in blocks it was, each name as it was entered (a finished procedure's names are hidden later),
// and the variables each block has declared at its INT.
class emission_record final : public compile_listener {
 public:
  struct entry {
    ident_kind kind = ident_kind::OVARIABLE;
    std::int32_t level = 0;
    std::int32_t address = 0;
  };
  struct emission {
    std::int32_t level = 0;  // of the block whose code it is: the main program's is 0
    std::map<std::int32_t, entry> names;
  };
  std::map<std::int32_t, emission> emitted;
  std::map<std::int32_t, std::int32_t> variables_at_int;

  void happened(const compile_event& e) override {
    if (e.kind == compile_event_kind::ENTERED && e.procedure == parse_procedure::BLOCK) {
      open_.push_back(0);
    } else if (e.kind == compile_event_kind::LEFT && e.procedure == parse_procedure::BLOCK) {
      open_.pop_back();
    } else if (e.kind == compile_event_kind::NAME_ENTERED) {
      names_[e.index] = {e.name_kind, e.level, e.address};
      if (e.name_kind == ident_kind::OVARIABLE && !open_.empty()) ++open_.back();
    } else if (e.kind == compile_event_kind::NAME_PLACED) {
      names_[e.index].address = e.address;
    } else if (e.kind == compile_event_kind::EMITTED && !open_.empty()) {
      emitted[e.index] = {static_cast<std::int32_t>(open_.size()) - 1, names_};
      if (e.code.operation == fct::ING) variables_at_int[e.index] = open_.back();
    }
  }

 private:
  std::vector<std::int32_t> open_;
  std::map<std::int32_t, entry> names_;
};

std::optional<fct> operation_named(const std::string& name) {
  for (int i = 0; i < fct_count; ++i) {
    if (std::string(mnemonic_table[i].data(), 3) == name) return static_cast<fct>(i);
  }
  return std::nullopt;
}

std::string text_of(const instruction& code) {
  return std::string(mnemonic_table[static_cast<int>(code.operation)].data(), 3) + " " +
         std::to_string(code.level_difference) + " " + std::to_string(code.argument);
}

bool is_number(const std::string& text) {
  return std::regex_match(text, std::regex(R"(-?\d+)"));
}

// One line of a code template: "L:" (the place of the next instruction), "the code of X" (one
// instruction or more), or "OP l a" whose operands are numbers, labels or names, with what the
// comment after it says of the names ("n = 3 + the number of variables").
struct template_item {
  enum class kind : std::uint8_t { LABEL, CODE_OF, INSTRUCTION } what = kind::LABEL;
  std::string label;
  fct operation = fct::LIT;
  std::string level;
  std::string argument;
  std::vector<std::pair<std::string, std::string>> constraints;  // name, what it is
};

std::vector<template_item> parse_template(const fenced_block& block) {
  static const std::regex labelled(R"(([A-Z]\d*):\s*(.*))");
  static const std::regex instruction(R"(([A-Z]{3}) (\S+) (\S+)(?: {2,}(.*))?)");
  static const std::regex constraint(R"(\s*([a-z]\w*) = (.*?)\s*)");
  std::vector<template_item> items;
  std::istringstream lines(block.body);
  for (std::string line; std::getline(lines, line);) {
    line.erase(0, line.find_first_not_of(' '));
    std::smatch m;
    if (std::regex_match(line, m, labelled)) {
      items.push_back({template_item::kind::LABEL, m[1], {}, {}, {}, {}});
      line = m[2];
    }
    if (line.empty()) continue;
    if (line.starts_with("the code of ")) {
      items.push_back({template_item::kind::CODE_OF, {}, {}, {}, {}, {}});
    } else if (std::regex_match(line, m, instruction) && operation_named(m[1])) {
      template_item item{
          template_item::kind::INSTRUCTION, {}, *operation_named(m[1]), m[2], m[3], {}};
      std::istringstream parts(m[4].str());
      for (std::string part; std::getline(parts, part, ';');) {
        std::smatch c;
        if (std::regex_match(part, c, constraint)) item.constraints.emplace_back(c[1], c[2]);
      }
      items.push_back(item);
    } else {
      ADD_FAILURE() << "template at line " << block.line << ": no template line: " << line;
    }
  }
  return items;
}

// A stretch of compiled code that a template was laid on: where each item begins.
struct template_match {
  const std::vector<template_item>& items;
  compilation& code;
  const emission_record& record;
  std::vector<std::int32_t> at;
};

// Whether the constraint "name = what" holds for the instruction at `index`, the name being
// `value`; a description the test does not know is a failure of its own.
bool constraint_holds(const template_match& t, std::int32_t index, std::int32_t value,
                      const std::string& what) {
  static const std::regex plus_variables(R"((\d+) \+ the number of variables)");
  std::smatch m;
  const emission_record::emission& when = t.record.emitted.at(index);
  const std::int32_t named = t.code.origin(index).entry;
  const auto entry = when.names.find(named);
  const bool names_one = named > 0 && entry != when.names.end();
  if (std::regex_match(what, m, plus_variables)) {
    const auto declared = t.record.variables_at_int.find(index);
    return declared != t.record.variables_at_int.end() &&
           value == std::stoi(m[1]) + declared->second;
  }
  if (what.starts_with("level of the use - level of ") ||
      what.starts_with("level of the call - level of ")) {
    return names_one && value == when.level - entry->second.level;
  }
  if (what.ends_with("'s offset")) {
    return names_one && entry->second.kind == ident_kind::OVARIABLE &&
           value == entry->second.address;
  }
  if (what.ends_with("'s first instruction")) {
    return names_one && entry->second.kind == ident_kind::OPROCEDURE &&
           value == entry->second.address && value < t.code.code_size() &&
           t.code.code(value).operation == fct::ING;
  }
  ADD_FAILURE() << "the test does not know what \"" << what << "\" means";
  return false;
}

// Whether the items laid on the code at t.at say what the code is: operands, labels and names.
bool template_holds(const template_match& t) {
  std::map<std::string, std::int32_t> labels;
  for (std::size_t k = 0; k < t.items.size(); ++k) {
    if (t.items[k].what == template_item::kind::LABEL) labels[t.items[k].label] = t.at[k];
  }
  std::map<std::string, std::int32_t> names;
  const auto operand_holds = [&](const std::string& operand, std::int32_t value) {
    if (is_number(operand)) return std::stoi(operand) == value;
    if (labels.contains(operand)) return labels[operand] == value;
    // A label no line of the template defines stands for no place.
    if (std::regex_match(operand, std::regex("[A-Z]\\d*"))) return false;
    return names.try_emplace(operand, value).first->second == value;
  };
  for (std::size_t k = 0; k < t.items.size(); ++k) {
    const template_item& item = t.items[k];
    if (item.what != template_item::kind::INSTRUCTION) continue;
    const instruction& code = t.code.code(t.at[k]);
    if (!operand_holds(item.level, code.level_difference) ||
        !operand_holds(item.argument, code.argument)) {
      return false;
    }
    for (const auto& [name, what] : item.constraints) {
      if (!names.contains(name) || !constraint_holds(t, t.at[k], names[name], what)) return false;
    }
  }
  return true;
}

// Lays items k and after on the code from `index` on, every way they fit.
bool lay_template(template_match& t, std::size_t k, std::int32_t index) {
  if (k == t.items.size()) return template_holds(t);
  t.at[k] = index;
  switch (t.items[k].what) {
    case template_item::kind::LABEL:
      return lay_template(t, k + 1, index);
    case template_item::kind::INSTRUCTION:
      return index < t.code.code_size() && t.code.code(index).operation == t.items[k].operation &&
             lay_template(t, k + 1, index + 1);
    case template_item::kind::CODE_OF:
      for (std::int32_t end = index + 1; end <= t.code.code_size(); ++end) {
        if (lay_template(t, k + 1, end)) return true;
      }
      return false;
  }
  return false;
}

// Every ```template block is the code of some stretch of the next example's code: the
// instructions it names where it names them, its labels the places they stand for, and each name
// what its comment says.
int check_templates(markdown& doc) {
  int compared = 0;
  for (std::size_t i = 0; i < doc.blocks.size(); ++i) {
    if (doc.blocks[i].info != "template") continue;
    const fenced_block& shown = doc.blocks[i];
    std::size_t next = i + 1;
    while (next < doc.blocks.size() && doc.blocks[next].info != "pl0") ++next;
    if (next == doc.blocks.size()) {
      ADD_FAILURE() << "template at line " << shown.line << " has no example after it";
      continue;
    }
    const std::vector<template_item> items = parse_template(shown);
    emission_record record;
    compilation example(doc.blocks[next].body, &record);
    if (!example.compiled() || example.error_count() != 0) {
      ADD_FAILURE() << "the example at line " << doc.blocks[next].line << " does not compile";
      continue;
    }
    template_match t{items, example, record, std::vector<std::int32_t>(items.size())};
    bool fits = false;
    for (std::int32_t start = 0; start < example.code_size() && !fits; ++start)
      fits = lay_template(t, 0, start);
    EXPECT_TRUE(fits) << "the template at line " << shown.line
                      << " is no stretch of the code of the example at line "
                      << doc.blocks[next].line << ":\n"
                      << shown.body;
    doc.compared.insert(shown.line);
    ++compared;
  }
  return compared;
}

std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  std::istringstream parts(row.substr(1));
  for (std::string cell; std::getline(parts, cell, '|');) {
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    cells.push_back(cell);
  }
  return cells;
}

std::vector<std::string> code_spans(const std::string& text) {
  static const std::regex span("`([^`]+)`");
  std::vector<std::string> spans;
  for (auto m = std::sregex_iterator(text.begin(), text.end(), span); m != std::sregex_iterator();
       ++m)
    spans.push_back((*m)[1]);
  return spans;
}

// The names and the constant the construct tables' examples are made of.
constexpr std::string_view construct_declarations = "const k = 7;\nvar a, b, c, x;\n";

// The code of expression `e` (x := e) or of condition `c` (if c then x := 1): the instructions
// after the main program's INT up to the STO or the JMC.
std::vector<instruction> code_of(const std::string& text, bool condition) {
  const std::string source =
      std::string(construct_declarations) +
      (condition ? "begin if " + text + " then x := 1 end." : "begin x := " + text + " end.");
  compilation c(source);
  std::vector<instruction> code;
  EXPECT_TRUE(c.compiled() && c.error_count() == 0) << source;
  if (!c.compiled()) return code;
  const fct last = condition ? fct::JPC : fct::STO;
  for (std::int32_t i = 2; i < c.code_size() && c.code(i).operation != last; ++i)
    code.push_back(c.code(i));
  return code;
}

std::string text_of(const std::vector<instruction>& code) {
  std::string text;
  for (const instruction& i : code) text += text_of(i) + "\n";
  return text;
}

// A construct's row, "`e + t`, `e - t` | the code of e, the code of t, `OPR 0 2` or `OPR 0 3`":
// each form in the first cell (with e, t, f, e1 and e2 made the variables a, b, c, a and b) is
// compiled, and its code is the items of the second, the k-th form taking the k-th of a choice
// ("or"). "…" stands for the items of the row above but its last. A first cell without code
// spans is one of the forms the test knows by their words.
void check_construct_row(const std::string& row, bool condition,
                         std::vector<std::string>& items_above) {
  const std::vector<std::string> cells = cells_of(row);
  ASSERT_GE(cells.size(), 2u) << row;
  struct form {
    std::string text;
    std::map<std::string, std::int32_t> names;  // the values of the names in the code cell
  };
  static const std::map<std::string, form> worded = {
      {"a number n", {"7", {{"n", 7}}}},
      {"a constant of value n", {"k", {{"n", 7}}}},
      {"a variable", {"a", {{"d", 0}, {"a", 3}}}},
  };
  static const std::regex placeholder(R"(\b(e1|e2|e|t|f)\b)");
  const auto made_concrete = [](const std::string& text) {
    std::string out;
    std::sregex_iterator m(text.begin(), text.end(), placeholder);
    std::size_t from = 0;
    for (; m != std::sregex_iterator(); ++m) {
      static const std::map<std::string, std::string> variable = {
          {"e", "a"}, {"t", "b"}, {"f", "c"}, {"e1", "a"}, {"e2", "b"}};
      out += text.substr(from, m->position() - from) + variable.at((*m)[1]);
      from = m->position() + m->length();
    }
    return out + text.substr(from);
  };
  std::vector<form> forms;
  for (const std::string& span : code_spans(cells[0])) forms.push_back({made_concrete(span), {}});
  if (forms.empty()) {
    std::istringstream words(cells[0]);
    for (std::string part; std::getline(words, part, ',');) {
      part.erase(0, part.find_first_not_of(' '));
      ASSERT_TRUE(worded.contains(part)) << "the test knows no form \"" << part << "\": " << row;
      forms.push_back(worded.at(part));
    }
  }
  std::vector<std::string> items;
  std::string code_cell = cells[1];
  if (code_cell.starts_with("… ")) {
    ASSERT_FALSE(items_above.empty()) << row;
    items.assign(items_above.begin(), items_above.end() - 1);
    code_cell = code_cell.substr(std::string("… ").size());
  }
  std::istringstream parts(code_cell);
  for (std::string part; std::getline(parts, part, ',');) {
    part.erase(0, part.find_first_not_of(' '));
    items.push_back(part);
  }
  items_above = items;
  static const std::regex code_of_name(R"(the code of (?:the term )?(\w+))");
  static const std::regex instruction_text(R"(([A-Z]{3}) (\w+) (\w+))");
  for (std::size_t k = 0; k < forms.size(); ++k) {
    std::vector<instruction> expected;
    for (const std::string& item : items) {
      std::smatch m;
      if (std::regex_match(item, m, code_of_name)) {
        const std::vector<instruction> part = code_of(made_concrete(m[1]), false);
        expected.insert(expected.end(), part.begin(), part.end());
        continue;
      }
      const std::vector<std::string> choice = code_spans(item);
      ASSERT_TRUE(choice.size() == 1 || choice.size() == forms.size()) << row;
      const std::string& chosen = choice[choice.size() == 1 ? 0 : k];
      ASSERT_TRUE(std::regex_match(chosen, m, instruction_text) && operation_named(m[1])) << row;
      const auto value = [&](const std::string& operand) {
        if (is_number(operand)) return std::stoi(operand);
        EXPECT_TRUE(forms[k].names.contains(operand)) << operand << " in " << row;
        return forms[k].names.contains(operand) ? forms[k].names.at(operand) : -1;
      };
      expected.push_back({*operation_named(m[1]), value(m[2]), value(m[3])});
    }
    EXPECT_EQ(text_of(code_of(forms[k].text, condition)), text_of(expected))
        << "the code of " << forms[k].text << ", as the row says: " << row;
  }
}

// A row of the OPR table, "2, 3, 4, 5 | `+ - * /` of the two top cells": the compiler generates
// each code for its operator, in order; the worded rows are the negation, the return that ends
// every block, and the code that does nothing.
void check_operation_row(const std::string& row) {
  const std::vector<std::string> cells = cells_of(row);
  ASSERT_GE(cells.size(), 2u) << row;
  std::vector<std::int32_t> codes;
  std::istringstream numbers(cells[0]);
  for (std::string n; std::getline(numbers, n, ',');) codes.push_back(std::stoi(n));
  const auto last_of = [](const std::vector<instruction>& code) {
    return code.empty() ? std::string() : text_of(code.back());
  };
  const std::vector<std::string> spans = code_spans(cells[1]);
  if (!spans.empty()) {
    std::vector<std::string> operators;
    std::istringstream words(spans[0]);
    for (std::string op; words >> op;) operators.push_back(op);
    ASSERT_EQ(operators.size(), codes.size()) << row;
    for (std::size_t k = 0; k < codes.size(); ++k) {
      static const std::set<std::string> relations = {"=", "#", "<", "<=", ">", ">="};
      const std::string& op = operators[k];
      const std::string text = op == "odd" ? "odd a" : "a " + op + " b";
      EXPECT_EQ(last_of(code_of(text, op == "odd" || relations.contains(op))),
                "OPR 0 " + std::to_string(codes[k]))
          << op << ": " << row;
    }
    return;
  }
  ASSERT_EQ(codes.size(), 1u) << row;
  if (cells[1].starts_with("negate")) {
    EXPECT_EQ(last_of(code_of("- a", false)), "OPR 0 " + std::to_string(codes[0])) << row;
  } else if (cells[1].starts_with("return")) {
    compilation c("var a;\nprocedure p;\n  a := 1;\ncall p.");
    ASSERT_TRUE(c.compiled());
    EXPECT_EQ(text_of(c.code(c.code_size() - 1)), "OPR 0 " + std::to_string(codes[0])) << row;
    EXPECT_EQ(text_of(c.code(c.code(0).argument - 1)), "OPR 0 " + std::to_string(codes[0]))
        << "the end of p: " << row;
  } else if (cells[1] == "nothing") {
    // x := 5 + 2 with the + made this code: the STO stores the 2 left on top.
    compilation c(std::string(construct_declarations) + "begin x := 5 + 2 end.");
    ASSERT_TRUE(c.compiled());
    ASSERT_EQ(text_of(c.code(4)), "OPR 0 2");
    c.state().code_store[4].argument = codes[0];
    machine_session* session = c.start_session();
    ASSERT_NE(session, nullptr);
    session->run(100);
    EXPECT_EQ(session->cells().at(1 + 6), 2) << row;
  } else {
    ADD_FAILURE() << "the test does not know what the row says: " << row;
  }
}

// The tables of the constructs' code and of the OPR codes.
int check_construct_tables(markdown& doc) {
  int compared = 0;
  for (const table_block& table : doc.tables) {
    const std::string& head = table.rows.front();
    const bool expression = head == "| expression | code |";
    const bool condition = head == "| condition | code |";
    const bool operations = head == "| `OPR` code | operation |";
    if (!expression && !condition && !operations) continue;
    std::vector<std::string> items_above;
    for (std::size_t r = 2; r < table.rows.size(); ++r) {
      if (operations) {
        check_operation_row(table.rows[r]);
      } else {
        check_construct_row(table.rows[r], condition, items_above);
      }
    }
    doc.compared.insert(table.line);
    ++compared;
  }
  return compared;
}

// --- The guide to the code ---

// Every file and folder its tables name is in the tree: a folder table's paths from the top, a
// file table's names in the folder named on the line before it ("`.cpp`" is the name before with
// that ending).
int check_file_tables(markdown& doc) {
  const std::filesystem::path root = std::filesystem::path(DOCS_DIR).parent_path();
  int compared = 0;
  for (const table_block& table : doc.tables) {
    const std::string& head = table.rows.front();
    std::filesystem::path folder;
    if (head == "| file | what it does |") {
      const std::vector<std::string> named = code_spans(table.preceding);
      if (named.size() != 1) {
        ADD_FAILURE() << "the table at line " << table.line << " names no folder";
        continue;
      }
      folder = named[0];
    } else if (head != "| folder | what it holds |") {
      continue;
    }
    for (std::size_t r = 2; r < table.rows.size(); ++r) {
      std::string before;
      const std::vector<std::string> paths = code_spans(cells_of(table.rows[r]).at(0));
      EXPECT_FALSE(paths.empty()) << table.rows[r];
      for (std::string path : paths) {
        if (path.starts_with(".")) path = before.substr(0, before.rfind('.')) + path;
        EXPECT_TRUE(std::filesystem::exists(root / folder / path))
            << (folder / path) << " (line " << table.line << ") is not in the tree";
        before = path;
      }
    }
    doc.compared.insert(table.line);
    ++compared;
  }
  return compared;
}

// The lines of a patch that the guide goes through (the lines it adds and those around them),
// without their indent.
std::set<std::string> patch_lines(const std::string& name) {
  std::set<std::string> lines;
  std::istringstream patch(testing::read_file(DOCS_DIR "/extending/" + name));
  for (std::string line; std::getline(patch, line);) {
    if (line.empty() || (line[0] != '+' && line[0] != ' ')) continue;
    line.erase(0, line.find_first_not_of("+ "));
    lines.insert(line);
  }
  EXPECT_FALSE(lines.empty()) << name;
  return lines;
}

// Every line of a ```cpp block is a line of the patch its section links to first
// ("extending/name.patch"), so the excerpts show each change as its patch makes it.
int check_patch_excerpts(markdown& doc) {
  std::map<std::string, std::string> section_patch;
  static const std::regex link(R"(\(extending/([a-z-]+\.patch)\))");
  std::string section;
  for (const std::string& line : doc.lines) {
    std::smatch m;
    if (line.starts_with("## ")) section = line.substr(3);
    if (std::regex_search(line, m, link) && !section_patch.contains(section))
      section_patch[section] = m[1];
  }
  std::map<std::string, std::set<std::string>> patches;
  int compared = 0;
  for (const fenced_block& block : doc.blocks) {
    if (block.info != "cpp") continue;
    const auto patch = section_patch.find(block.section);
    if (patch == section_patch.end()) {
      ADD_FAILURE() << "line " << block.line << ": a cpp excerpt in a section that links no patch";
      continue;
    }
    if (!patches.contains(patch->second)) patches[patch->second] = patch_lines(patch->second);
    const std::set<std::string>& lines_of_patch = patches[patch->second];
    std::istringstream lines(block.body);
    for (std::string line; std::getline(lines, line);) {
      line.erase(0, line.find_first_not_of(' '));
      if (!line.empty())
        EXPECT_TRUE(lines_of_patch.contains(line))
            << "line " << block.line << " (" << patch->second << "): " << line;
    }
    doc.compared.insert(block.line);
    ++compared;
  }
  return compared;
}

// Runs every check a document has; afterwards doc.compared holds what they compared.
void check_document(markdown& doc) {
  if (doc.name == "machine.md") {
    check_examples(doc);
    check_templates(doc);
    check_construct_tables(doc);
  } else if (doc.name == "errors.md") {
    check_examples(doc);
  } else if (doc.name == "extending.md") {
    check_file_tables(doc);
    check_patch_excerpts(doc);
    // tests/docs/patch_test.sh runs the first example on the patched program and compares its
    // listing with the ```listing-after-patch blocks, and each patch's files with the table of
    // its section ("| file | the change |").
    for (const table_block& table : doc.tables) {
      if (table.rows.front() == "| file | the change |") doc.compared.insert(table.line);
    }
    bool first_example = true;
    for (const fenced_block& block : doc.blocks) {
      if (block.info == "listing-after-patch" || (block.info == "pl0" && first_example)) {
        doc.compared.insert(block.line);
        first_example = first_example && block.info != "pl0";
      }
    }
  }
}

// The rows of the tables in section `title` ("## title").
std::vector<std::string> table_rows(const markdown& doc, const std::string& title) {
  std::vector<std::string> rows;
  bool inside = false;
  for (const std::string& line : doc.lines) {
    if (line.starts_with("## ")) inside = line == "## " + title;
    if (inside && line.starts_with("|")) rows.push_back(line);
  }
  return rows;
}

TEST(docs, machine_examples_are_what_the_program_prints_and_holds) {
  markdown doc = read_markdown(DOCS_DIR "/machine.md");
  EXPECT_GT(check_examples(doc), 0);
}

TEST(docs, machine_instruction_tables_are_the_readmes) {
  const std::vector<std::string> readme = table_rows(read_markdown(README_PATH), "Instructions");
  ASSERT_FALSE(readme.empty());
  EXPECT_EQ(table_rows(read_markdown(DOCS_DIR "/machine.md"), "Instructions"), readme);
}

TEST(docs, every_error_has_an_example_reported_where_it_is_shown) {
  markdown doc = read_markdown(DOCS_DIR "/errors.md");
  EXPECT_GT(check_examples(doc), 0);

  std::set<std::int32_t> with_example;
  std::set<std::int32_t> never;
  static const std::regex number(R"((\d+)(?: to (\d+))?)");
  for (std::size_t i = 0; i < doc.blocks.size(); ++i) {
    const fenced_block& block = doc.blocks[i];
    std::smatch m;
    if (block.info != "pl0" || !std::regex_match(block.subsection, m, number)) continue;
    const std::int32_t n = std::stoi(m[1]);
    with_example.insert(n);
    EXPECT_FALSE(error_meaning(n).empty()) << "### " << n << " is no error of the program";
    // The explain block after it names this error, at a place in the example.
    ASSERT_LT(i + 1, doc.blocks.size());
    EXPECT_EQ(doc.blocks[i + 1].info, "explain") << "### " << n;
    const std::regex reported("(^|\n)example\\.pl0:\\d+:\\d+: error " + std::to_string(n) + ": ");
    EXPECT_TRUE(std::regex_search(doc.blocks[i + 1].body, reported)) << "### " << n;
  }
  // Each section's stated meaning is the program's, and numbers without an example say so.
  std::string subsection;
  for (const std::string& line : doc.lines) {
    std::smatch m;
    if (line.starts_with("## ")) subsection.clear();
    if (line.starts_with("### ")) subsection = line.substr(4);
    if (!std::regex_match(subsection, m, number)) continue;
    const std::int32_t first = std::stoi(m[1]);
    if (line.starts_with("**Meaning:** ")) {
      EXPECT_EQ(line.substr(13), error_meaning(first)) << "### " << first;
    }
    if (line.starts_with("Never reported")) {
      const std::int32_t last = m[2].matched ? std::stoi(m[2]) : first;
      for (std::int32_t n = first; n <= last; ++n) never.insert(n);
    }
  }
  for (const error_text& e : error_texts) {
    EXPECT_TRUE(with_example.contains(e.number)) << "error " << e.number << " has no example";
    EXPECT_FALSE(never.contains(e.number)) << "error " << e.number;
  }
  for (std::int32_t n = 1; n <= error_texts.back().number; ++n) {
    if (error_meaning(n).empty())
      EXPECT_TRUE(never.contains(n)) << n << " is not said to be unused";
  }
}

TEST(docs, machine_code_templates_are_stretches_of_the_examples_code) {
  markdown doc = read_markdown(DOCS_DIR "/machine.md");
  EXPECT_GT(check_templates(doc), 0);
}

TEST(docs, machine_construct_and_operation_tables_are_the_code_the_compiler_generates) {
  markdown doc = read_markdown(DOCS_DIR "/machine.md");
  EXPECT_EQ(check_construct_tables(doc), 3);
}

TEST(docs, the_guides_files_and_code_excerpts_are_the_trees_and_the_patchs) {
  markdown doc = read_markdown(DOCS_DIR "/extending.md");
  EXPECT_GT(check_file_tables(doc), 0);
  EXPECT_GT(check_patch_excerpts(doc), 0);
}

// A block or table that nothing compares says so, and why, on the line before it.
TEST(docs, every_block_and_table_is_compared_or_marked_as_not_checked) {
  int documents = 0;
  for (const auto& file : std::filesystem::directory_iterator(DOCS_DIR)) {
    if (file.path().extension() != ".md") continue;
    ++documents;
    markdown doc = read_markdown(file.path().string());
    check_document(doc);
    const auto judge = [&](int line, const std::string& marker, const std::string& what) {
      const bool compared = doc.compared.contains(line);
      EXPECT_TRUE(compared || !marker.empty())
          << doc.name << ":" << line << ": " << what
          << " is compared by no test and not marked <!-- not checked: why -->";
      EXPECT_FALSE(compared && !marker.empty())
          << doc.name << ":" << line << ": " << what << " is marked not checked, but is compared";
    };
    for (const fenced_block& block : doc.blocks)
      judge(block.line, block.marker, "the ```" + block.info + " block");
    for (const table_block& table : doc.tables)
      judge(table.line, table.marker, "the table " + table.rows.front());
  }
  EXPECT_GE(documents, 4);
}

}  // namespace
}  // namespace pl0
