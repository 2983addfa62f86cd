// The documents in docs/ show what the program does: every example in them is compiled and run,
// and what they show is compared with what the program prints, lists and holds.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_observer.h"
#include "driver/compilation.h"
#include "driver/output_sink.h"
#include "driver/run.h"
#include "lexer/error_texts.h"
#include "support/program_run.h"

namespace pl0 {
namespace {

// A fenced block of a markdown file, with the headings it stands under.
struct fenced_block {
  std::string info;        // the word after the opening fence
  std::string body;        // its lines, each with its line end
  std::string section;     // the last "## " heading before it
  std::string subsection;  // the last "### " heading before it (in the same section)
  int line = 0;            // of the opening fence, from 1
};

struct markdown {
  std::vector<std::string> lines;
  std::vector<fenced_block> blocks;
};

markdown read_markdown(const std::string& path) {
  markdown doc;
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  for (std::string line; std::getline(file, line);) doc.lines.push_back(line);
  std::string section;
  std::string subsection;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const std::string& line = doc.lines[i];
    if (line.starts_with("## ")) {
      section = line.substr(3);
      subsection.clear();
    } else if (line.starts_with("### ")) {
      subsection = line.substr(4);
    } else if (line.starts_with("```")) {
      fenced_block block{line.substr(3), "", section, subsection, static_cast<int>(i) + 1};
      for (++i; i < doc.lines.size() && doc.lines[i] != "```"; ++i)
        block.body += doc.lines[i] + "\n";
      doc.blocks.push_back(block);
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
int check_examples(const markdown& doc) {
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
  }
  return compared;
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
  const markdown doc = read_markdown(DOCS_DIR "/machine.md");
  EXPECT_GT(check_examples(doc), 0);
}

TEST(docs, machine_instruction_tables_are_the_readmes) {
  const std::vector<std::string> readme = table_rows(read_markdown(README_PATH), "Instructions");
  ASSERT_FALSE(readme.empty());
  EXPECT_EQ(table_rows(read_markdown(DOCS_DIR "/machine.md"), "Instructions"), readme);
}

TEST(docs, every_error_has_an_example_reported_where_it_is_shown) {
  const markdown doc = read_markdown(DOCS_DIR "/errors.md");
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

}  // namespace
}  // namespace pl0
