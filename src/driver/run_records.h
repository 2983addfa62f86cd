// What a run leaves behind for callers besides its output: every compile error with its place in
// the text, where each instruction came from, and how the run ended.
#pragma once

#include <cstdint>

#include "lexer/source_reader.h"

namespace pl0 {

struct compile_error {
  std::int32_t number = 0;
  source_span at;  // the symbol that was current when the error was reported
};

struct code_origin {
  source_span at;           // the symbol that was current when the instruction was generated
  std::int32_t block = 0;   // table index of the procedure it belongs to; 0 for the main program
  std::int32_t entry = -1;  // the name it loads, stores, calls or pushes; -1 for none
};

enum class run_ending : std::uint8_t {
  NOT_ENDED,        // still compiling or running
  FILE_FAILED,      // a file could not be opened, read or written (status 1)
  RAN,              // the program ran to " END PL/0"
  RUNTIME_FAILURE,  // the machine stopped with "c_e na konci interpret"
  ERROR_COUNT,      // compile errors were counted and the code was not run
  TOO_MANY_ERRORS,  // the 31st error ended the run
  TOO_LONG,         // "program too long"
  INCOMPLETE,       // "program incompleted"
  TOO_DEEP,         // "program too deeply nested"
  CHECK_FAILED,     // "c_e na imp. miste osetreni"
  BUDGET_SPENT,     // a caller's instruction budget stopped the machine
};

// Why the machine stopped with "c_e na konci interpret".
enum class machine_cause : std::uint8_t {
  NONE,
  DIVISION_BY_ZERO,
  DIVISION_OVERFLOW,  // -2147483648 / -1
  STACK_INDEX,        // a stack cell outside 0..500
  CODE_INDEX,         // an instruction fetched from outside the code store
  BAD_OPERATION,      // an operation code that is none of the eight
};

struct machine_failure {
  machine_cause cause = machine_cause::NONE;
  std::int32_t code_index = 0;  // the instruction that failed
  std::int32_t index = 0;       // the stack cell or code index that was out of range
};

}  // namespace pl0
