// What the program needs of the system it runs on, in one place: files, the run's thread, stop
// signals. posix.cpp does it with POSIX calls (Linux, and the web build's emscripten), windows.cpp
// with the Windows API; each is compiled to nothing on the other system.
//
// Files are the C runtime's descriptors on both (on Windows, descriptors over handles, always in
// binary mode). A call that fails returns -1 or false and leaves the reason in errno, as a POSIX
// call does; error_text gives its text. Names are bytes as the user gave them (UTF-8 on Windows).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pl0::platform {

// Reading and writing. EINTR and EAGAIN come back to the caller, who tries again.
std::ptrdiff_t write(int fd, const char* data, std::size_t size);
std::ptrdiff_t read(int fd, void* data, std::size_t size);
// Reads at `offset` (on Windows the file's position moves; it is used once the text is read).
std::ptrdiff_t read_at(int fd, char* data, std::size_t size, std::int64_t offset);
int close(int fd);
bool is_regular_file(int fd);
bool is_terminal(int fd);
// The text for an errno value, including the few reasons of the system's own (Windows).
const char* error_text(int error_number);
// The last `byte` in [data, data + size), or nullptr.
const char* last_byte(const char* data, char byte, std::size_t size);

// Opens a file named by the user for reading.
int open_for_reading(const char* path);

// The run's files. `directory` is a descriptor from open_directory; a relative name is looked up
// in it. No descriptor returned is 0, 1 or 2.
int open_directory(const char* path);
// For reading; a directory is refused (EISDIR), and so is a name the system keeps for a device.
int open_source(int directory, const char* name);
// For writing, made if missing, not emptied. Unless `follow_links`, a symbolic link is refused
// (ELOOP).
int open_listing(int directory, const char* name, bool follow_links);
// True when `name` in `directory` is the file `fd` has open.
bool names_file(int directory, const char* name, int fd);
// True when both are open on one regular file.
bool same_regular_file(int a, int b);
// Takes an exclusive lock of a regular file without waiting; true when another holds one.
bool locked_elsewhere(int fd);
// Ends a regular file at `size` bytes (and its position there); anything else (a device, a pipe)
// is left as it is.
bool cut_file(int fd, std::int64_t size);

// The run's thread: fn(argument) on a new thread with a stack of `stack_bytes`; false when no
// such thread can be made.
bool run_on_thread(void (*fn)(void*), void* argument, std::size_t stack_bytes);
// This thread's stack grown towards `wanted` where the limits allow; what it may then have,
// counted as `assumed` at most.
std::size_t grown_stack_bytes(std::size_t wanted, std::size_t assumed);
// Whether this thread's stack, grown where the limits allow, surely holds `bytes`: on Linux the
// main thread's, whose stack grows on demand up to its limit, when that limit is (or can be made)
// at least `bytes` and no limit on the address space may leave it without the room. Never
// elsewhere (on Windows a stop holds the run's own thread still).
bool own_stack_holds(std::size_t bytes);

// Stop signals (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break and the console closing)
// call `handler(signal_number)` on the run's thread, or with it held still, so that the handler
// finds the output buffers between two updates. The thread that calls catch_stop_signals does
// not take them; the run's thread takes them once it calls take_stop_signals_here.
void catch_stop_signals(void (*handler)(int signal_number));
void take_stop_signals_here();
// The run is over: the stop signals wait, as on any thread but the run's.
void hold_stop_signals_here();
// Ends the program at once as the signal ends it by default (the status a shell expects).
[[noreturn]] void end_by_signal(int signal_number);
// Ignores what ends a program silently instead of failing a write: a closed pipe on POSIX ends
// it by SIGPIPE, as other console tools end; a file-size limit fails the write.
void set_up_process();
// A write to a closed pipe fails (EPIPE) instead of ending the program: for the language server,
// which ends quietly when its client stops reading.
void ignore_broken_pipe();
// The command line's arguments as UTF-8 (on Windows made from the wide command line, so that a
// name outside the ANSI code page arrives whole); argv itself where it is that already.
char** arguments(int argc, char** argv);

// For a stop signal's writes, of output that is not a regular file: a description of its own,
// so that making it non-blocking leaves alone whoever shares it; -1 when none can be had.
int own_description(int fd);
// Makes `fd` return at once from a write that would wait: the run is ending.
void stop_waiting(int fd);
// How a stop signal's writes are kept from waiting: a regular file never makes them wait, the
// program's own description is made non-blocking for good, and a shared one only for as long as
// the write takes.
enum class no_wait { REGULAR, OWN, SHARED };
// Writes what the file takes without waiting; how much it took.
std::size_t write_without_waiting(int fd, no_wait how, const char* data, std::size_t size);
// Waits up to `ms` for a non-blocking `fd` to take more: above 0 when it will, 0 when the time
// ran out, below 0 when it cannot be waited for (errno says why).
int wait_writable(int fd, int ms);
// Milliseconds on a monotonic clock; callable in a signal handler.
long long now_ms();

}  // namespace pl0::platform
