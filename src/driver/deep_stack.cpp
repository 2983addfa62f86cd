#include "driver/deep_stack.h"

#include <algorithm>

#include "driver/compiler_state.h"
#include "platform/platform.h"

namespace pl0 {
namespace {

// The run's thread asks for a wide margin first and settles for less, halving, where the address
// space is limited; the nesting bound then follows from the stack obtained.
constexpr std::size_t largest_stack_bytes = std::size_t{256} << 20;
constexpr std::size_t smallest_stack_bytes = std::size_t{256} << 10;
// Without a thread, this thread's stack is counted as this much at most when it has no limit.
constexpr std::size_t assumed_stack_bytes = std::size_t{8} << 20;

struct deep_job {
  void (*fn)(void*, std::int32_t);
  void* argument;
  std::int32_t nesting_bound;
};

void deep_job_body(void* job) {
  auto* j = static_cast<deep_job*>(job);
  j->fn(j->argument, j->nesting_bound);
}

// Runs the job on a thread of its own with the largest stack that can be had; false when no
// thread could be made.
bool on_own_thread(deep_job& job) {
  for (std::size_t bytes = largest_stack_bytes; bytes >= smallest_stack_bytes; bytes /= 2) {
    job.nesting_bound = nesting_bound_for(bytes);
    if (platform::run_on_thread(deep_job_body, &job, bytes)) return true;
  }
  return false;
}

// What the deepest nesting needs of a stack.
constexpr std::size_t deepest_stack_bytes = nesting_level_bytes * max_nesting + stack_reserve_bytes;

// Lets this thread's stack grow as far as it may up to what the deepest nesting needs; the
// stack it may then have.
std::size_t grown_stack_bytes() {
  return platform::grown_stack_bytes(deepest_stack_bytes, assumed_stack_bytes);
}

}  // namespace

std::int32_t nesting_bound_for(std::size_t stack_bytes) {
  const std::size_t usable =
      stack_bytes > stack_reserve_bytes ? stack_bytes - stack_reserve_bytes : 0;
  return static_cast<std::int32_t>(
      std::min<std::size_t>(static_cast<std::size_t>(max_nesting), usable / nesting_level_bytes));
}

void on_deep_stack(void (*fn)(void*, std::int32_t), void* argument) {
  // Making, starting and ending a thread with a large stack takes about 0.2 ms (an eighth of a
  // short run) where the process may move between processors; a stack that holds the deepest
  // nesting already does without.
  if (platform::own_stack_holds(deepest_stack_bytes)) {
    fn(argument, max_nesting);
    return;
  }
  deep_job job{fn, argument, max_nesting};
  if (on_own_thread(job)) return;
#ifdef __EMSCRIPTEN__
  // The web build's max_nesting is chosen for the browser's own stack.
  fn(argument, max_nesting);
#else
  fn(argument, nesting_bound_for(grown_stack_bytes()));
#endif
}

}  // namespace pl0
