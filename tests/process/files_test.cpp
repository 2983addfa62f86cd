// The binary run on sources and listings that cannot be opened, read or written, on outputs that
// are full or closed, and on sources that are not text at all.
#include <sys/file.h>

#include <nlohmann/json.hpp>

#include "process_support.h"

namespace {

using namespace pl0_process;

// Sixty-one stores of 1: a listing of more than 1 KiB.
std::string many_stores() {
  std::string source = "var x; begin x := 1";
  for (int i = 0; i < 60; ++i) source += "; x := 1";
  return source + " end.";
}

// --- Files that cannot be opened or created ---

struct unopenable_case {
  const char* name;
  std::function<void(const scratch_dir&)> set_up;
  const char* err;
  const char* listing;  // TAB.SYM afterwards; nullptr when it must not be a file
};

// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const unopenable_case& c, std::ostream* os) {
  *os << c.name;
}

class unopenable_file : public ::testing::TestWithParam<unopenable_case> {};

TEST_P(unopenable_file, reports_the_file_and_the_reason_and_exits_1) {
  const unopenable_case& c = GetParam();
  scratch_dir dir;
  c.set_up(dir);

  const child_result r = run_binary(dir);

  expect_exit(r, 1);
  EXPECT_EQ(r.out, prompt);
  EXPECT_EQ(r.err, c.err);
  if (c.listing != nullptr) {
    EXPECT_EQ(dir.read("TAB.SYM"), c.listing);
  } else {
    EXPECT_TRUE(fs::is_directory(dir / "TAB.SYM"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, unopenable_file,
    ::testing::Values(
        unopenable_case{"source_missing", [](const scratch_dir&) {},
                        "cannot open ZDROJ.PL0: No such file or directory\n", "\n"},
        unopenable_case{"source_a_directory",
                        [](const scratch_dir& d) { fs::create_directory(d / "ZDROJ.PL0"); },
                        "cannot open ZDROJ.PL0: Is a directory\n", "\n"},
        unopenable_case{
            "source_a_dangling_symlink",
            [](const scratch_dir& d) { fs::create_symlink(d / "nowhere", d / "ZDROJ.PL0"); },
            "cannot open ZDROJ.PL0: No such file or directory\n", "\n"},
        unopenable_case{"source_missing_after_an_old_listing",
                        [](const scratch_dir& d) { d.write("TAB.SYM", counting_program_listing); },
                        "cannot open ZDROJ.PL0: No such file or directory\n", "\n"},
        unopenable_case{"listing_a_directory",
                        [](const scratch_dir& d) {
                          d.write("ZDROJ.PL0", small_program);
                          fs::create_directory(d / "TAB.SYM");
                        },
                        "cannot create TAB.SYM: Is a directory\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The listing is written over the old file, which is then cut at its end: nothing of the old
// content is left, whatever its length. (A text in parts empties the file first; output_sink's
// tests show that, as no listing is longer than the buffer.)
TEST(old_listing, is_replaced_whole) {
  const std::pair<const char*, std::string> olds[] = {
      {"longer", std::string(counting_program_listing)},
      {"shorter", "~~~\n"},
      {"as_long", std::string(small_program_listing.size(), '~')},
  };
  for (const auto& [name, old] : olds) {
    SCOPED_TRACE(name);
    scratch_dir dir;
    dir.write("ZDROJ.PL0", small_program);
    dir.write("TAB.SYM", old);

    const child_result r = run_binary(dir);

    expect_exit(r, 0);
    EXPECT_EQ(r.out, small_program_stdout());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
  }
}

// Both names lead to one file: emptying the listing would destroy the source.
struct same_file_case {
  const char* name;
  std::function<void(const scratch_dir&)> set_up;
};

// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const same_file_case& c, std::ostream* os) {
  *os << c.name;
}

class listing_is_the_source : public ::testing::TestWithParam<same_file_case> {};

TEST_P(listing_is_the_source, is_refused_and_the_source_kept) {
  scratch_dir dir;
  GetParam().set_up(dir);

  const child_result r = run_binary(dir);

  expect_exit(r, 1);
  EXPECT_EQ(r.out, prompt);
  EXPECT_EQ(r.err, "TAB.SYM and ZDROJ.PL0 are the same file\n");
  EXPECT_EQ(dir.read("ZDROJ.PL0"), small_program);
  EXPECT_EQ(dir.read("TAB.SYM"), small_program);
}

INSTANTIATE_TEST_SUITE_P(links, listing_is_the_source,
                         ::testing::Values(same_file_case{"source_a_symlink_to_the_listing",
                                                          [](const scratch_dir& d) {
                                                            d.write("TAB.SYM", small_program);
                                                            fs::create_symlink("TAB.SYM",
                                                                               d / "ZDROJ.PL0");
                                                          }},
                                           same_file_case{"hard_link",
                                                          [](const scratch_dir& d) {
                                                            d.write("ZDROJ.PL0", small_program);
                                                            fs::create_hard_link(d / "ZDROJ.PL0",
                                                                                 d / "TAB.SYM");
                                                          }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixed name TAB.SYM is never followed when it is a symbolic link: a link planted in the
// directory would otherwise have its target emptied and overwritten, or made anywhere.
TEST(listing_a_symbolic_link, is_refused_and_its_target_left_alone) {
  struct link_case {
    const char* name;
    const char* target;
    const char* target_bytes;  // nullptr: the target does not exist, and must not come to
  };
  const link_case cases[] = {{"to_a_file", "kept.txt", "precious\n"},
                             {"to_the_source", "ZDROJ.PL0", nullptr},
                             {"dangling", "made.txt", nullptr}};
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    dir.write("ZDROJ.PL0", small_program);
    if (c.target_bytes != nullptr) dir.write(c.target, c.target_bytes);
    fs::create_symlink(c.target, dir / "TAB.SYM");

    const child_result r = run_binary(dir);

    expect_exit(r, 1);
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err, "cannot create TAB.SYM: it is a symbolic link, which is not followed\n");
    EXPECT_TRUE(fs::is_symlink(dir / "TAB.SYM"));
    EXPECT_EQ(dir.read("ZDROJ.PL0"), small_program);
    if (c.target_bytes != nullptr) {
      EXPECT_EQ(dir.read(c.target), c.target_bytes);
    } else if (std::string_view(c.target) != "ZDROJ.PL0") {
      EXPECT_FALSE(fs::exists(dir / c.target));
    }
  }
}

TEST(listing_a_symbolic_link, is_followed_when_named_with_listing) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);
  dir.write("kept.txt", "old\n");
  fs::create_symlink("kept.txt", dir / "TAB.SYM");

  const child_result r = run_binary(dir, {.args = {"--listing", "TAB.SYM"}});

  expect_exit(r, 0);
  EXPECT_EQ(r.out, small_program_stdout());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("kept.txt"), small_program_listing);
}

// Standard output and the listing in one file would mix the two.
TEST(listing_is_standard_output, is_refused_when_a_regular_file) {
  struct output_case {
    const char* name;
    const char* stdout_file;
    std::vector<std::string> args;
    const char* err;
  };
  const output_case cases[] = {
      {"redirected_into_tab_sym", "TAB.SYM", {}, "TAB.SYM and standard output are the same file\n"},
      {"listing_dev_stdout",
       "OUT",
       {"--listing", "/dev/stdout"},
       "/dev/stdout and standard output are the same file\n"},
      {"listing_named_as_the_output",
       "OUT",
       {"--listing", "OUT"},
       "OUT and standard output are the same file\n"}};
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    dir.write("ZDROJ.PL0", small_program);

    const child_result r =
        run_binary(dir, {.where = stdout_to::file, .args = c.args, .stdout_file = c.stdout_file});

    expect_exit(r, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.read(c.stdout_file), prompt);
    EXPECT_EQ(dir.read("ZDROJ.PL0"), small_program);
  }
}

TEST(listing_is_standard_output, is_let_be_when_not_a_regular_file) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);

  // An absolute name stands for itself in the scratch directory.
  const child_result to_null = run_binary(
      dir,
      {.where = stdout_to::file, .args = {"--listing", "/dev/null"}, .stdout_file = "/dev/null"});
  const child_result to_pipe = run_binary(dir, {.args = {"--listing", "/dev/stdout"}});

  expect_exit(to_null, 0);
  EXPECT_EQ(to_null.err, "");
  expect_exit(to_pipe, 0);
  EXPECT_EQ(to_pipe.err, "");
  // The listing reaches the pipe when the compile is over, standard output at the end.
  EXPECT_EQ(to_pipe.out, std::string(small_program_listing) + small_program_stdout());
}

TEST(working_directory, that_can_be_entered_but_not_listed_will_do) {
  // Permissions bind only a user other than root.
  const uid_t user = ::geteuid() == 0 ? 65534 : 0;
  const fs::path binary = binary_for(user);
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);
  fs::permissions(dir / "ZDROJ.PL0", fs::perms(0644));
  if (user != 0) ASSERT_EQ(::chown(dir.path().c_str(), user, user), 0) << std::strerror(errno);
  fs::permissions(dir.path(), fs::perms(0333));
  if (!can_run_as(user, dir.path(), binary)) {
    fs::permissions(dir.path(), fs::perms(0700));
    GTEST_SKIP() << "user " << user << " cannot reach " << dir.path() << " or run " << binary
                 << " (a temporary directory that others cannot enter?)";
  }

  const child_result r = run_binary(dir, {.user = user});

  fs::permissions(dir.path(), fs::perms(0700));
  expect_exit(r, 0);
  EXPECT_EQ(r.out, small_program_stdout());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

// --- Two runs in one directory ---

// True when TAB.SYM in `dir` can be locked now; false when another holds it.
bool listing_lock_is_free(const scratch_dir& dir) {
  const int fd = ::open((dir / "TAB.SYM").c_str(), O_RDONLY | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

TEST(listing_in_use, a_running_program_holds_its_listing) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", looping_program);
  bool locked_while_running = false;
  const auto stop_when = [&](const std::string& out) {
    if (out.find("START PL/0\n") == std::string::npos) return false;
    locked_while_running = !listing_lock_is_free(dir);
    return true;
  };

  const child_result r = run_binary(dir, {.stop_when = stop_when, .timeout = 30});

  EXPECT_FALSE(r.exited);
  EXPECT_TRUE(locked_while_running);
  EXPECT_TRUE(listing_lock_is_free(dir));
}

TEST(listing_in_use, a_second_run_ends_at_once_and_leaves_the_listing_alone) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);
  dir.write("TAB.SYM", counting_program_listing);
  // The lock another run would hold.
  const int holder = ::open((dir / "TAB.SYM").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  const child_result r = run_binary(dir, {.timeout = 30});

  ::close(holder);
  expect_exit(r, 1);
  EXPECT_EQ(r.out, prompt);
  EXPECT_EQ(r.err, "TAB.SYM is in use by another run\n");
  EXPECT_EQ(dir.read("TAB.SYM"), counting_program_listing);
}

TEST(listing_in_use, a_second_real_run_is_refused_while_the_first_holds_the_listing) {
  scratch_dir dir;
  dir.write("other.pl0", many_stores());
  // The first run takes its listing and then waits, holding it, to open its source: a FIFO
  // that is fed only once the second run is over.
  const fs::path fifo = dir / "first.pl0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  child_result second;
  bool fed = false;
  const auto feed = [&] {
    const int fd = open_fifo_for_writing(fifo);
    if (fd < 0) return;
    second = run_binary(dir, {.args = {"other.pl0"}, .timeout = 30});
    fed = write_all(fd, small_program);
    ::close(fd);
  };

  const child_result first = run_binary(dir, {.args = {"first.pl0"}, .feed = feed, .timeout = 60});

  ASSERT_TRUE(fed);
  expect_exit(second, 1);
  EXPECT_EQ(second.out, prompt);
  EXPECT_EQ(second.err, "TAB.SYM is in use by another run\n");
  expect_exit(first, 0);
  EXPECT_EQ(first.out, small_program_stdout());
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

TEST(listing_in_use, a_listing_that_is_not_a_regular_file_is_shared) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);
  // Runs side by side may all send their listings to /dev/null.
  const int holder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  const child_result r = run_binary(dir, {.args = {"--listing", "/dev/null"}, .timeout = 30});

  ::close(holder);
  expect_exit(r, 0);
  EXPECT_EQ(r.out, small_program_stdout());
  EXPECT_EQ(r.err, "");
}

TEST(unreadable_source, read_failure_ends_the_text_and_is_reported) {
  // The process's own memory opens like a file, but reading it at offset 0 fails with EIO.
  scratch_dir dir;
  fs::create_symlink("/proc/self/mem", dir / "ZDROJ.PL0");

  const child_result r = run_binary(dir);

  expect_exit(r, 1);
  EXPECT_EQ(r.out, std::string(prompt) + "program incompleted");
  EXPECT_EQ(r.err, "cannot read ZDROJ.PL0: Input/output error\n");
  EXPECT_EQ(dir.read("TAB.SYM"), "\n");
}

// --- Outputs that cannot be written ---

TEST(unwritable_output, full_standard_output_is_reported_after_the_run) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);

  const child_result r = run_binary(dir, {.where = stdout_to::dev_full});

  expect_exit(r, 1);
  EXPECT_EQ(r.err, "cannot write standard output: No space left on device\n");
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

TEST(unwritable_output, full_standard_output_stops_a_program_that_never_ends) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", looping_program);

  const child_result r = run_binary(dir, {.where = stdout_to::dev_full});

  expect_exit(r, 1);
  EXPECT_EQ(r.err, "cannot write standard output: No space left on device\n");
  EXPECT_TRUE(dir.read("TAB.SYM").starts_with("\ngenerovany kod:\n"));
}

TEST(unwritable_output, listing_on_a_full_device_is_reported) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);

  const child_result r = run_binary(dir, {.args = {"--listing", "/dev/full"}});

  expect_exit(r, 1);
  EXPECT_EQ(r.out, small_program_stdout());
  EXPECT_EQ(r.err, "cannot write /dev/full: No space left on device\n");
}

TEST(unwritable_output, closed_pipe_ends_the_run_quietly) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);

  const child_result r = run_binary(dir, {.where = stdout_to::closed_pipe});

  EXPECT_FALSE(r.killed_by_timeout);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.status, SIGPIPE);
  EXPECT_EQ(r.err, "");
  // Standard output is written last, after the listing has been closed.
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

TEST(unwritable_output, closed_pipe_ends_a_program_that_never_ends) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", looping_program);

  const child_result r = run_binary(dir, {.where = stdout_to::closed_pipe});

  EXPECT_FALSE(r.killed_by_timeout);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.status, SIGPIPE);
  EXPECT_EQ(r.err, "");
}

// With standard input and output closed, the files of the run must not take descriptors 0 and 1,
// or the trace written to standard output would land in the listing.
// A file-size limit makes a write fail as a full device does, for the listing and standard output
// alike, instead of ending the program by SIGXFSZ.
TEST(unwritable_output, a_file_size_limit_is_reported_as_a_failed_write) {
  std::string many_stores = "var x; begin x := 1";
  for (int i = 0; i < 60; ++i) many_stores += "; x := 1";
  many_stores += " end.";
  struct limit_case {
    const char* name;
    std::string source;
    stdout_to where;
    const char* err;
  };
  const limit_case cases[] = {
      {"listing", many_stores, stdout_to::capture, "cannot write TAB.SYM: File too large\n"},
      {"standard_output", std::string(counting_program), stdout_to::file,
       "cannot write standard output: File too large\n"}};
  constexpr rlim_t limit = 1024;
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    dir.write("ZDROJ.PL0", c.source);

    const child_result r = run_binary(dir, {.where = c.where, .file_size = limit});

    expect_exit(r, 1);
    EXPECT_EQ(r.err, c.err);
    if (c.where == stdout_to::file) {
      EXPECT_EQ(dir.read("OUT"), counting_program_stdout().substr(0, limit));
      EXPECT_EQ(dir.read("TAB.SYM"), counting_program_listing);
    } else {
      EXPECT_TRUE(ends_with(r.out, std::string(10, ' ') + "1\n END PL/0\n")) << r.out;
      EXPECT_EQ(dir.read("TAB.SYM").size(), limit);
    }
  }
  // An old listing longer than the limit: the part written is all the file keeps.
  scratch_dir dir;
  dir.write("ZDROJ.PL0", many_stores);
  dir.write("TAB.SYM", std::string(3 * limit, '~'));
  const child_result r = run_binary(dir, {.where = stdout_to::capture, .file_size = limit});
  expect_exit(r, 1);
  EXPECT_EQ(r.err, "cannot write TAB.SYM: File too large\n");
  const std::string listing = dir.read("TAB.SYM");
  EXPECT_EQ(listing.size(), limit);
  EXPECT_TRUE(listing.starts_with("\ngenerovany kod:\n"));
  EXPECT_EQ(listing.find('~'), std::string::npos);
}

TEST(closed_descriptors, closed_standard_output_is_reported_and_the_listing_kept) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", counting_program);

  const child_result r = run_binary(dir, {.where = stdout_to::closed, .close_stdin = true});

  expect_exit(r, 1);
  EXPECT_EQ(r.err, "cannot write standard output: Bad file descriptor\n");
  EXPECT_EQ(dir.read("TAB.SYM"), counting_program_listing);
}

TEST(nonblocking_output, full_pipe_is_waited_for) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", counting_program);

  const child_result r = run_binary(dir, {.where = stdout_to::nonblocking_pipe});

  expect_exit(r, 0);
  EXPECT_EQ(r.err, "");
  const std::string expected = counting_program_stdout();
  EXPECT_EQ(r.out.size(), expected.size());
  EXPECT_TRUE(r.out == expected);
  EXPECT_EQ(dir.read("TAB.SYM"), counting_program_listing);
}

// --- A file that fails once the run is under way ---

// Every failure of a file the run writes or reads, once the run is under way, gives status 1,
// with the reason where standard error can take it, and the --json document's ending is
// file_failed. A failed trace also stops a program that would never end.
struct late_failure_case {
  const char* name;
  std::function<void(const scratch_dir&)> set_up;  // writes prog.pl0
  std::vector<std::string> args;                   // before prog.pl0
  const char* err = nullptr;  // nullptr where standard error does not reach the test
  stderr_to err_where = stderr_to::capture;
  rlim_t file_size = 0;
  bool fail_close = false;
  // The program ran to its end before the failure, so the document holds its stores.
  bool stores = false;
  // -q, which --json excludes: the case runs with the console text only.
  bool text_only = false;
};

void PrintTo(const late_failure_case& c, std::ostream* os) {
  *os << c.name;
}

class late_file_failure : public ::testing::TestWithParam<late_failure_case> {};

TEST_P(late_file_failure, exits_1_and_the_document_ends_file_failed) {
  const late_failure_case& c = GetParam();
#if !defined(PL0_STATIC_BINARY)
  // A dynamically linked binary closes its libraries' files before main, and those closes fail too.
  if (c.fail_close) GTEST_SKIP() << "every close fails only in a statically linked binary";
#endif
  for (const bool json_document : {false, true}) {
    if (json_document && c.text_only) continue;
    SCOPED_TRACE(json_document ? "--json" : "console text");
    scratch_dir dir;
    c.set_up(dir);
    std::vector<std::string> args = c.args;
    if (json_document) args.insert(args.begin(), "--json");
    args.push_back("prog.pl0");

    const child_result r = run_binary(dir, {.args = args,
                                            .file_size = c.file_size,
                                            .timeout = 60,
                                            .err_where = c.err_where,
                                            .fail_close = c.fail_close});

    expect_exit(r, 1);
    if (c.err != nullptr) EXPECT_EQ(r.err, c.err);
    if (c.err_where == stderr_to::file) EXPECT_EQ(dir.read("ERR").size(), c.file_size);
    if (!json_document) continue;
    nlohmann::json d;
    ASSERT_NO_THROW(d = nlohmann::json::parse(r.out)) << r.out.substr(0, 2000);
    EXPECT_EQ(d.value("ending", ""), "file_failed");
    if (c.stores) EXPECT_FALSE(d.value("stores", nlohmann::json::array()).empty()) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, late_file_failure,
    ::testing::Values(
        late_failure_case{
            .name = "listing_on_a_full_device",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", small_program); },
            .args = {"--listing", "/dev/full"},
            .err = "cannot write /dev/full: No space left on device\n",
            .stores = true},
        late_failure_case{
            .name = "listing_that_takes_no_writes",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", small_program); },
            .args = {"--listing", "/proc/self/status"},
            .err = "cannot write /proc/self/status: Invalid argument\n",
            .stores = true},
        late_failure_case{
            .name = "listing_over_a_file_size_limit",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", many_stores()); },
            .err = "cannot write TAB.SYM: File too large\n",
            .file_size = 1024,
            .stores = true},
        late_failure_case{
            .name = "listing_whose_close_fails",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", small_program); },
            .err = "cannot write TAB.SYM: Input/output error\n",
            .fail_close = true,
            .stores = true},
        // The process's own memory opens like a file, but reading it at offset 0 fails with EIO.
        late_failure_case{
            .name = "source_whose_read_fails",
            .set_up =
                [](const scratch_dir& d) { fs::create_symlink("/proc/self/mem", d / "prog.pl0"); },
            .err = "cannot read prog.pl0: Input/output error\n"},
        late_failure_case{
            .name = "trace_on_a_full_device",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", looping_program); },
            .args = {"--trace", "--listing", "/dev/null"},
            .err_where = stderr_to::dev_full},
        late_failure_case{
            .name = "trace_with_standard_error_closed",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", looping_program); },
            .args = {"--trace", "--listing", "/dev/null"},
            .err_where = stderr_to::closed},
        late_failure_case{
            .name = "trace_over_a_file_size_limit",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", looping_program); },
            .args = {"--trace", "--listing", "/dev/null"},
            .err_where = stderr_to::file,
            .file_size = 4096},
        late_failure_case{
            .name = "compile_trace_on_a_full_device",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", small_program); },
            .args = {"--trace-compile", "--listing", "/dev/null"},
            .err_where = stderr_to::dev_full,
            .stores = true},
        late_failure_case{
            .name = "compile_trace_with_standard_error_closed",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", small_program); },
            .args = {"--trace-compile", "--listing", "/dev/null"},
            .err_where = stderr_to::closed,
            .stores = true},
        late_failure_case{
            .name = "compile_trace_over_a_file_size_limit",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", many_stores()); },
            .args = {"--trace-compile", "--listing", "/dev/null"},
            .err_where = stderr_to::file,
            .file_size = 1024,
            .stores = true},
        late_failure_case{
            .name = "explanation_on_a_full_device",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", "var x; x := y."); },
            .args = {"--explain", "--listing", "/dev/null"},
            .err_where = stderr_to::dev_full},
        late_failure_case{
            .name = "explanation_with_standard_error_closed",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", "var x; x := y."); },
            .args = {"--explain", "--listing", "/dev/null"},
            .err_where = stderr_to::closed},
        late_failure_case{
            .name = "quiet_diagnostics_on_a_full_device",
            .set_up = [](const scratch_dir& d) { d.write("prog.pl0", "var x; x := y."); },
            .args = {"-q", "--listing", "/dev/null"},
            .err_where = stderr_to::dev_full,
            .text_only = true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A program that runs until it is stopped ---

TEST(running_program, listing_is_complete_on_disk_before_the_program_ends) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", looping_program);
  // The whole listing: it is completed, final line end and all, before the code runs.
  const std::string_view expected = looping_program_listing;
  std::string listing;
  const auto watch = [&](pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((listing = dir.read("TAB.SYM")) != expected &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
  };

  const child_result r = run_binary(dir, {.watch = watch});

  // Ended by the kill, so it was still running when the listing was read.
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.status, SIGKILL);
  EXPECT_EQ(listing, expected);
}

// --- Sources that are not ordinary text ---

TEST(hostile_source, nul_and_bytes_above_127_are_echoed_unchanged) {
  // NUL counts as white space; the bytes after the period are never scanned, only echoed.
  const std::string source = std::string("var x;\0", 7) + "begin x := 7 end.\xe9\xff\x80";
  scratch_dir dir;
  dir.write("ZDROJ.PL0", source);

  const child_result r = run_binary(dir);

  expect_exit(r, 0);
  EXPECT_EQ(r.out, std::string(prompt) + source + "\n" + std::string(small_program_after_echo));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

// Random bytes, and random runs of the language's own words and symbols, which get further into
// the compiler. Each must end in one of the program's endings.
std::string random_source(unsigned seed, bool words) {
  static const char* const pieces[] = {
      "begin ", "end",  "call ", "const ", "var ", "procedure ", "if ",  "then ",  "while ",
      "do ",    "odd ", "x",     "y ",     "p",    "1",          "2048", "99999 ", ":=",
      "=",      "#",    "<",     "<=",     ">",    ">=",         "+",    "-",      "*",
      "/",      "(",    ")",     ",",      ";",    ".",          " ",    "\n",     "\r\n"};
  std::mt19937 generator(seed);
  std::string text;
  while (text.size() < 4000) {
    if (words) {
      text += pieces[generator() % std::size(pieces)];
    } else {
      text.push_back(static_cast<char>(generator() & 0xff));
    }
  }
  return text;
}

class random_source_run : public ::testing::TestWithParam<std::tuple<bool, unsigned>> {};

TEST_P(random_source_run, ends_in_one_of_the_endings) {
  const auto [words, seed] = GetParam();
  scratch_dir dir;
  dir.write("ZDROJ.PL0", random_source(seed, words));

  const child_result r = run_binary(dir);

  expect_exit(r, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with(prompt));
  EXPECT_TRUE(ends_in_an_ending(r.out))
      << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 300));
  const std::string listing = dir.read("TAB.SYM");
  EXPECT_TRUE(listing == "\n" || listing.starts_with("\ngenerovany kod:\n")) << listing;
}

INSTANTIATE_TEST_SUITE_P(seeds, random_source_run,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(1u, 9u)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "words_" : "bytes_") +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
