#include "machine/native/native.h"

#include "driver/compiler_state.h"
#include "machine/native/emit.h"
#include "machine/native/plan.h"
#include "machine/step.h"

#if PL0_NATIVE_TIER
#include <sys/mman.h>

#include <exception>
#include <new>
#endif

namespace pl0::native {

#if PL0_NATIVE_TIER

namespace {

// Room for the largest translation of a full store, with its entry and hand-over stubs.
constexpr std::size_t code_bytes = std::size_t{320} << 10;

constexpr std::size_t context_bytes = 4096;
static_assert(sizeof(native_context) <= context_bytes);

// A trace line is 11 characters and a line end; the code writes 16 bytes for it at once.
constexpr std::size_t trace_write = trace_line_copy;

using entry_point = int (*)(native_context*);

// Machine code is called through a plain function pointer; it carries no type signature.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
int call_code(const void* entry, native_context* context) {
  return reinterpret_cast<entry_point>(const_cast<void*>(entry))(context);
}

}  // namespace

bool available() {
  return true;
}

machine_code::~machine_code() {
  release();
}

void machine_code::release() {
  if (memory_ != nullptr) ::munmap(memory_, size_);
  memory_ = nullptr;
  entry_ = nullptr;
}

bool machine_code::translate(const compiler_state& s, bool budgeted, bool refuse_memory,
                             const code_marks* handed_over) {
  release();
  plan p;
  make_plan(s.code_store, s.code_index, p, handed_over);
  // Written while writable, then made executable and read-only: never both at once.
  // The context the code reads and writes lies on a page of its own after the code, which stays
  // writable and never executable: where it lay on the machine stack, its place within a page
  // changed from run to run, and so did the speed of the stores and loads around a hand-over.
  void* const memory = ::mmap(nullptr, code_bytes + context_bytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  memory_ = memory;
  size_ = code_bytes + context_bytes;
  if (!emit_code(p, budgeted, memory, code_bytes) || refuse_memory ||
      ::mprotect(memory, code_bytes, PROT_READ | PROT_EXEC) != 0) {
    release();
    return false;
  }
  entry_ = memory;
  return true;
}

namespace {

// The code writes trace lines straight into the output's free space; these hand that space over
// and back.
void open_lines(compiler_state& s, native_context& c) {
  std::size_t room = 0;
  char* const start = s.out.free_space(trace_write, room);
  c.lines_start = start;
  c.cursor = start;
  c.limit = start + (room - trace_write);
  s.out.watch_external_end(&c.cursor);
}
void close_lines(compiler_state& s, native_context& c) {
  if (c.cursor != c.lines_start) {
    s.out.filled(static_cast<std::size_t>(c.cursor - c.lines_start));
    c.lines_start = c.cursor;
  }
  s.out.watch_external_end(nullptr);
}

struct stepping {
  compiler_state& s;
  std::exception_ptr thrown;
};

// An instruction handed over, run from within the code: leaving it and entering it again for
// every such instruction cost more than the instruction itself. Nothing may unwind through the
// code's frames, so what execute_one throws is kept until the code has left.
int step_in_code(native_context* c) noexcept {
  stepping& owner = *static_cast<stepping*>(c->step_owner);
  compiler_state& s = owner.s;
  int code = keep_running;
  try {
    close_lines(s, *c);
    const step_outcome outcome = execute_one(s, c->registers, nullptr);
    if (outcome == step_outcome::ENDED) {
      code = static_cast<int>(native_stop::ENDED);
    } else if (outcome == step_outcome::FAILED) {
      code = static_cast<int>(native_stop::FAILED);
    } else {
      open_lines(s, *c);
    }
  } catch (...) {
    owner.thrown = std::current_exception();
    code = static_cast<int>(native_stop::HANDOVER);
  }
  return code;
}

}  // namespace

native_stop machine_code::run(compiler_state& s, machine_registers& r, std::int64_t* budget,
                              bool step_here) {
  native_context& context = *::new (static_cast<char*>(memory_) + code_bytes) native_context{};
  stepping owner{s, nullptr};
  context.stack = s.run_stack.data();
  open_lines(s, context);
  context.budget = budget != nullptr ? *budget : 0;
  context.registers = r;
  if (step_here) {
    context.step = &step_in_code;
    context.step_owner = &owner;
  }
  const int stop = call_code(entry_, &context);
  close_lines(s, context);
  if (budget != nullptr) *budget = context.budget;
  r = context.registers;
  s.base_address = r.base_address;
  if (owner.thrown) std::rethrow_exception(owner.thrown);
  return static_cast<native_stop>(stop);
}

#else

bool available() {
  return false;
}

machine_code::~machine_code() = default;

void machine_code::release() {}

bool machine_code::translate(const compiler_state&, bool, bool, const code_marks*) {
  return false;
}

native_stop machine_code::run(compiler_state&, machine_registers&, std::int64_t*, bool) {
  return native_stop::HANDOVER;
}

#endif

}  // namespace pl0::native
