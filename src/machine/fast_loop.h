// The whole-run loop: the code store decoded once into flat operations, common sequences fused,
// run with the registers in machine registers until the program ends or an instruction needs
// the one-instruction machine (it would fail, or a caller asked to stop there).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "compiler/code.h"
#include "machine/step.h"

namespace pl0 {

struct decoded_instruction {
  std::uint8_t operation;
  std::int32_t level_difference;
  std::int32_t argument;  // the first instruction's
  std::int32_t target;    // the jump target of a sequence that ends in JPC or JMP
  // The second operand of a load fused with the literal or local load after it: the literal, or
  // the second load's offset; of a CAL fused with the ING at its target, the ING's argument.
  std::int32_t second;
};

// One slot past the store: running off its end is a failed fetch like any other.
struct decoded_code {
  std::array<decoded_instruction, code_max + 2> at;
};

using code_marks = std::bitset<code_max + 1>;

// Decodes the store. With `fuse`, common sequences become one operation, except across an index
// in `stops`; the loop stops before every instruction at such an index.
void decode_store(const compiler_state& s, bool fuse, const code_marks* stops, decoded_code& code);

enum class fast_stop : std::uint8_t {
  ENDED,     // the program address became 0
  HANDOVER,  // the instruction at r.program_address must run on the one-instruction machine
  FAILED,    // an instruction failed on the one-instruction machine, which the loop ran it on
             // (only without a listener): s.failure says why; r is as before it
  BUDGET,    // fewer instructions are left in the budget than one operation may execute
  STOPPED,   // r.program_address is one of the stop indices
};

// Runs from r until it stops; r then holds the registers at that instruction boundary. With a
// budget, it counts every instruction executed and stops while at least one is left, so that a
// caller can finish it one instruction at a time. Without a listener, an instruction the loop does
// not do itself runs on execute_one within the loop, which goes on after it (a failure there ends
// it with FAILED); with one, the loop stops before it (HANDOVER).
fast_stop run_fast(compiler_state& s, const decoded_code& code, machine_registers& r,
                   std::int64_t* budget, store_listener* listener);

// The most instructions one decoded operation executes.
constexpr std::int64_t longest_operation = 4;

}  // namespace pl0
