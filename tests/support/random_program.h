// Random programs in the source language, for comparing ways of running them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pl0::testing {

// Random programs in the source language: nested procedures that use the variables of every
// enclosing level, recursion (some of it endless, into a stack overflow), loops, and divisions by
// values that may be 0. Names are only used where they are visible.
class source_generator {
 public:
  // The seed fixes the whole sequence of choices, so a failing program can be made again from its
  // seed with the same standard library.
  explicit source_generator(std::uint32_t seed) : random_(seed) {}

  // The text and the name counter start afresh, but the random numbers run on: a second call gives
  // the next program of the seed, not the same one.
  std::string program() {
    text_.clear();
    names_ = 0;
    block({}, 0, "");
    text_ += ".";
    return text_;
  }

 private:
  struct scope {
    std::vector<std::string> variables;
    std::vector<std::string> constants;
    std::vector<std::string> procedures;
  };

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  // One counter serves all kinds, as in k1, v2, v3, p4, so a name is never declared twice in a
  // program and no inner name hides an outer one.
  std::string fresh(char kind) { return std::string(1, kind) + std::to_string(++names_); }
  // The list must not be empty, because the range would then be 0 to -1; callers test for that
  // first.
  template <typename T>
  const T& any(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
  }

  // `visible` is a copy: what this block declares reaches its inner blocks but is gone for the
  // caller when it returns.
  void block(scope visible, int level, const std::string& self) {
    if (pick(0, 2) == 0) {
      const std::string name = fresh('k');
      text_ += "const " + name + " = " + std::to_string(pick(0, 2048)) + ";\n";
      visible.constants.push_back(name);
    }
    // The main block gets at least two variables, so assignments and loops have something to work
    // on at every level below it.
    const int variables = pick(level == 0 ? 2 : 0, 4);
    for (int k = 0; k < variables; ++k) {
      const std::string name = fresh('v');
      text_ += (k == 0 ? "var " : ", ") + name;
      visible.variables.push_back(name);
    }
    if (variables > 0) text_ += ";\n";
    // Makes recursion possible, also from procedures nested inside this one. The main block has an
    // empty name and cannot be called.
    if (!self.empty()) visible.procedures.push_back(self);
    // Blocks at levels 0 to 2 may declare procedures, which limits the nesting to three.
    const int procedures = level < 3 ? pick(0, 2) : 0;
    for (int k = 0; k < procedures; ++k) {
      const std::string name = fresh('p');
      text_ += "procedure " + name + ";\n";
      block(visible, level + 1, name);
      text_ += ";\n";
      // Added only after its body is written, so later procedures of this block can call it but
      // earlier ones cannot.
      visible.procedures.push_back(name);
    }
    statement(visible, 3);
  }

  void statement(const scope& visible, int depth) {
    // At depth 0 only an assignment is left to choose, which ends the recursion. A choice whose
    // list of names is empty leaves the switch and becomes `begin end`.
    const int choice = depth <= 0 ? pick(0, 1) : pick(0, 7);
    switch (choice) {
      case 0:
      case 1:
        if (visible.variables.empty()) break;
        text_ += any(visible.variables) + " := ";
        expression(visible, 2);
        return;
      case 2:
        if (visible.procedures.empty()) break;
        text_ += "call " + any(visible.procedures);
        return;
      case 3:
        text_ += "if ";
        condition(visible);
        text_ += " then ";
        statement(visible, depth - 1);
        return;
      case 4:
        loop(visible, depth);
        return;
      default: {
        text_ += "begin ";
        const int count = pick(1, 3);
        for (int k = 0; k < count; ++k) {
          if (k > 0) text_ += ";\n";
          statement(visible, depth - 1);
        }
        text_ += " end";
        return;
      }
    }
    text_ += "begin end";
  }

  // Mostly a counted loop; sometimes one on any condition, which the budget may have to stop.
  void loop(const scope& visible, int depth) {
    // Without a variable there is no counter; at depth 0 the statement then comes out as `begin
    // end`.
    if (visible.variables.empty()) return statement(visible, 0);
    const std::string counter = any(visible.variables);
    const bool counted = pick(0, 4) != 0;
    if (counted) {
      // The outer `begin` joins the start value and the loop into one statement, as needed after
      // `then`: `begin v2 := 12; while v2 > 0 do begin ... end end`. The body may assign to the
      // counter too, so even this form can run on.
      text_ += "begin " + counter + " := " + std::to_string(pick(0, 12)) + ";\nwhile " + counter +
               " > 0";
    } else {
      text_ += "while ";
      condition(visible);
    }
    text_ += " do begin ";
    statement(visible, depth - 1);
    text_ += "; " + counter + " := " + counter + " - 1 end";
    if (counted) text_ += " end";
  }

  void condition(const scope& visible) {
    static constexpr const char* relations[] = {"=", "#", "<", "<=", ">", ">="};
    if (pick(0, 5) == 0) {
      text_ += "odd ";
      expression(visible, 2);
      return;
    }
    expression(visible, 2);
    text_ += std::string(" ") + relations[pick(0, 5)] + " ";
    expression(visible, 2);
  }

  void expression(const scope& visible, int depth) {
    static constexpr const char* operators[] = {" + ", " - ", " * ", " / "};
    // One expression in four gets a sign, written only before its first factor, where the language
    // allows it.
    if (pick(0, 3) == 0) text_ += pick(0, 1) == 0 ? "-" : "+";
    factor(visible, depth);
    const int terms = depth > 0 ? pick(0, 2) : 0;
    for (int k = 0; k < terms; ++k) {
      text_ += operators[pick(0, 3)];
      factor(visible, depth - 1);
    }
  }

  void factor(const scope& visible, int depth) {
    // A choice that cannot be met, for lack of names or at depth 0, falls through to a number.
    // Parentheses lower the depth, so they cannot nest without end.
    const int choice = pick(0, 5);
    if (choice <= 2 && !visible.variables.empty()) {
      text_ += any(visible.variables);
    } else if (choice == 3 && !visible.constants.empty()) {
      text_ += any(visible.constants);
    } else if (choice == 4 && depth > 0) {
      text_ += "(";
      expression(visible, depth - 1);
      text_ += ")";
    } else {
      text_ += std::to_string(pick(0, 2048));
    }
  }

  std::mt19937 random_;
  std::string text_;
  int names_ = 0;
};

}  // namespace pl0::testing
