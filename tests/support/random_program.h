// Random PL/0 programs that compile: nested procedures, loops that end, recursion with a depth
// counter, and arithmetic that may divide by zero or overflow the stack.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pl0::testing {

class random_program {
 public:
  explicit random_program(std::uint32_t seed) : random_(seed) {}

  std::string make() {
    text_.clear();
    scopes_.clear();
    block(0, "main");
    text_ += ".";
    return text_;
  }

 private:
  struct scope {
    std::vector<std::string> variables;
    std::vector<std::string> procedures;
  };

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::string fresh(char prefix) { return std::string(1, prefix) + std::to_string(names_++); }

  std::string any_variable() {
    std::vector<const std::string*> all;
    for (const scope& s : scopes_)
      for (const std::string& v : s.variables) all.push_back(&v);
    return all.empty() ? "" : *all[static_cast<std::size_t>(pick(0, int(all.size()) - 1))];
  }

  std::string expression(int depth) {
    const std::string v = any_variable();
    switch (depth > 2 ? pick(0, 1) : pick(0, 6)) {
      case 0:
        return std::to_string(pick(0, 12));
      case 1:
        return v.empty() ? "7" : v;
      case 2:  // a sign may only begin an expression
        return "(-" + expression(depth + 1) + ")";
      case 3:
        return "(" + expression(depth + 1) + ")";
      default: {
        static const char* const ops[] = {" + ", " - ", " * ", " / "};
        return expression(depth + 1) + ops[pick(0, 3)] + expression(depth + 1);
      }
    }
  }

  std::string condition() {
    static const char* const relations[] = {" = ", " # ", " < ", " <= ", " > ", " >= "};
    if (pick(0, 5) == 0) return "odd " + expression(1);
    return expression(1) + relations[pick(0, 5)] + expression(1);
  }

  void statement(int depth, int level) {
    const std::string v = any_variable();
    const int kind = depth > 2 ? 0 : pick(0, 6);
    if (kind <= 1 && !v.empty()) {
      text_ += v + " := " + expression(0);
    } else if (kind == 2) {
      text_ += "if " + condition() + " then ";
      statement(depth + 1, level);
    } else if (kind == 3 && !v.empty()) {
      // Counts a fresh variable up, so the loop ends unless its body resets it.
      const std::string counter = scopes_.back().variables.front();
      text_ += "begin " + counter + " := 0; while " + counter + " < " + std::to_string(pick(1, 6)) +
               " do begin ";
      statement(depth + 1, level);
      text_ += "; " + counter + " := " + counter + " + 1 end end";
    } else if (kind == 4) {
      std::vector<std::string> callable;
      for (const scope& s : scopes_)
        for (const std::string& p : s.procedures) callable.push_back(p);
      if (callable.empty()) {
        text_ += "begin end";
      } else {
        text_ += "call " + callable[static_cast<std::size_t>(pick(0, int(callable.size()) - 1))];
      }
    } else {
      text_ += "begin ";
      const int n = pick(1, 2);
      for (int i = 0; i < n; ++i) {
        if (i > 0) text_ += "; ";
        statement(depth + 1, level);
      }
      text_ += " end";
    }
  }

  void block(int level, const std::string& name) {
    scopes_.push_back({});
    const int variables = pick(1, 3);
    text_ += "var ";
    for (int i = 0; i < variables; ++i) {
      scopes_.back().variables.push_back(fresh('v'));
      text_ += (i > 0 ? ", " : "") + scopes_.back().variables.back();
    }
    text_ += ";\n";
    if (level < 3) {
      const int procedures = pick(0, 2);
      for (int i = 0; i < procedures; ++i) {
        const std::string p = fresh('p');
        text_ += "procedure " + p + ";\n";
        scopes_.back().procedures.push_back(p);
        block(level + 1, p);
        text_ += ";\n";
      }
    }
    // A procedure may call itself; its depth counter, a variable of the main program, ends that
    // unless the program's arithmetic interferes, in which case the stack overflows.
    text_ += "begin ";
    statement(0, level);
    text_ += " end";
    (void)name;
    scopes_.pop_back();
  }

  std::mt19937 random_;
  std::string text_;
  std::vector<scope> scopes_;
  int names_ = 0;
};

}  // namespace pl0::testing
