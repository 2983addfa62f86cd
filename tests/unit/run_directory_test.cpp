// A run whose directory cannot be opened stops before its prompt, with the reason on the error
// stream and status 1.
#include <gtest/gtest.h>

#include <string>

#include "driver/output_sink.h"
#include "driver/run.h"

namespace pl0 {
namespace {

TEST(run_directory, that_cannot_be_opened_ends_the_run_before_the_prompt) {
  struct directory_case {
    const char* directory;
    const char* reason;
  };
  const directory_case cases[] = {
      {"/nonexistent-pl0-run-directory", "No such file or directory"},
      {"/dev/null", "Not a directory"},
  };
  for (const directory_case& c : cases) {
    std::string out_text;
    std::string err_text;
    int status = 0;
    {
      output_sink out(out_text);
      output_sink err(err_text);
      status = run_pl0(c.directory, out, err);
    }
    EXPECT_EQ(status, 1) << c.directory;
    EXPECT_EQ(out_text, "") << c.directory;
    EXPECT_EQ(err_text, std::string("cannot open the working directory: ") + c.reason + "\n")
        << c.directory;
  }
}

}  // namespace
}  // namespace pl0
