// The system's means on Windows: the wide (UTF-16) file calls with names converted from UTF-8,
// handles under the C runtime's descriptors, file IDs for the same-file checks, LockFileEx for
// the listing lock, a thread with a reserved stack for the run, and the console control handler
// for Ctrl+C, Ctrl+Break and closing the console.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pl0::platform {
namespace {

// Reasons of Windows' own, beyond the C runtime's errno values; error_text gives their texts.
constexpr int error_device_name = 1001;
constexpr int error_in_use = 1002;

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return error_in_use;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

int failed(DWORD code = GetLastError()) {
  errno = errno_of(code);
  return -1;
}

// A path in UTF-16, converted into fixed room: no allocation while files are opened.
constexpr std::size_t path_room = 32768;
using wide_path = std::array<wchar_t, path_room>;

// Converts `utf8` into `to` after `used` characters; false (errno set) when it is not UTF-8 or
// too long.
bool append_wide(const char* utf8, wide_path& to, std::size_t used) {
  if (*utf8 == '\0') {
    to[used] = L'\0';
    return true;
  }
  const int room = static_cast<int>(path_room - used - 1);
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, to.data() + used, room);
  if (n == 0) {
    errno = GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? EILSEQ : ENAMETOOLONG;
    return false;
  }
  return true;
}

bool absolute(const char* name) {
  const bool drive =
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':';
  return name[0] == '/' || name[0] == '\\' || drive;
}

// The last part of a name (after the last / or \, or a drive's colon).
const char* last_part(const char* name) {
  const char* part = name;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\' || (c == name + 1 && *c == ':')) part = c + 1;
  }
  return part;
}

// True when the name's last part is one Windows keeps for a device other than NUL, with any
// extension (aux.pl0 is the device AUX): opening it would read the console or a port. NUL, the
// empty device, is let be, as /dev/null is on POSIX.
bool device_name(const char* name) {
  const char* const part = last_part(name);
  std::size_t length = 0;
  while (part[length] != '\0' && part[length] != '.' && part[length] != ':') ++length;
  while (length > 0 && part[length - 1] == ' ') --length;
  char base[8] = {};
  if (length < 3 || length > 7) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = part[i];
    base[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  for (const char* reserved : {"CON", "PRN", "AUX", "CONIN$", "CONOUT$"}) {
    if (std::strcmp(base, reserved) == 0) return true;
  }
  return length == 4 && (std::strncmp(base, "COM", 3) == 0 || std::strncmp(base, "LPT", 3) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// The name in `directory` as a path for the wide calls: an absolute name as it is, a relative one
// after the directory's own path. False (errno set) when it cannot be made.
bool path_in(int directory, const char* name, wide_path& to) {
  if (device_name(name)) {
    errno = error_device_name;
    return false;
  }
  if (absolute(name)) return append_wide(name, to, 0);
  const DWORD n = GetFinalPathNameByHandleW(handle_of(directory), to.data(), path_room - 1,
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= path_room - 1) return failed() == 0;
  // "\\?\C:\dir" becomes "C:\dir" and "\\?\UNC\host\share" "\\host\share", so that the name
  // joined to it may hold / and .. as names usually may.
  std::size_t used = n;
  const wchar_t* const prefix = L"\\\\?\\";
  const wchar_t* const unc = L"\\\\?\\UNC\\";
  if (std::wcsncmp(to.data(), unc, 8) == 0) {
    std::wmemmove(to.data() + 2, to.data() + 8, used - 8);
    used -= 6;
  } else if (std::wcsncmp(to.data(), prefix, 4) == 0) {
    std::wmemmove(to.data(), to.data() + 4, used - 4);
    used -= 4;
  }
  if (used + 2 >= path_room) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (used > 0 && to[used - 1] != L'\\') to[used++] = L'\\';
  return append_wide(name, to, used);
}

// Files of the run never take descriptors 0 to 2: with standard output closed, the listing would
// otherwise receive what is written there.
int above_standard_streams(int fd) {
  std::array<int, 3> held{};
  std::size_t holding = 0;
  while (fd >= 0 && fd <= 2 && holding < held.size()) {
    held[holding++] = fd;
    fd = _dup(fd);
  }
  const int error_number = errno;
  for (std::size_t i = 0; i < holding; ++i) _close(held[i]);
  errno = error_number;
  return fd;
}

// A descriptor over `handle`, which it then owns; -1 (errno set) when none can be had.
int descriptor_of(HANDLE handle, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return -1;
  }
  return above_standard_streams(fd);
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_directory(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opening a directory as a file fails with "access denied"; it is called what it is.
int open_failed(const wchar_t* path) {
  const DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED && is_directory(path)) {
    errno = EISDIR;
    return -1;
  }
  return failed(code);
}

// A file's volume and ID, which name it whatever path it was opened by. FileIdInfo is had for
// every handle Wine gives (the standard streams included); the older call is kept for file
// systems that have no 128-bit IDs.
bool file_id(HANDLE handle, FILE_ID_INFO& info) {
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info) != 0) return true;
  BY_HANDLE_FILE_INFORMATION old;
  if (GetFileInformationByHandle(handle, &old) == 0) return false;
  info = {};
  info.VolumeSerialNumber = old.dwVolumeSerialNumber;
  const ULONGLONG index = (ULONGLONG{old.nFileIndexHigh} << 32) | old.nFileIndexLow;
  std::memcpy(info.FileId.Identifier, &index, sizeof index);
  return true;
}

// A volume serial number of 0 is one not known: Wine gives it for the standard streams that a
// Linux parent opened, and the file IDs alone then tell.
bool same_id(const FILE_ID_INFO& a, const FILE_ID_INFO& b) {
  const bool volume_known = a.VolumeSerialNumber != 0 && b.VolumeSerialNumber != 0;
  return (!volume_known || a.VolumeSerialNumber == b.VolumeSerialNumber) &&
         std::memcmp(a.FileId.Identifier, b.FileId.Identifier, sizeof a.FileId.Identifier) == 0;
}

DWORD attributes_of(HANDLE handle) {
  FILE_BASIC_INFO info{};
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) == 0) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.FileAttributes;
}

bool regular(int fd) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return false;
  FILE_STANDARD_INFO info{};
  return GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) != 0 &&
         info.Directory == FALSE;
}

}  // namespace

std::ptrdiff_t write(int fd, const char* data, std::size_t size) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  DWORD written = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  if (WriteFile(handle, data, asked, &written, nullptr) == 0) return failed();
  if (written == 0 && asked > 0) {
    errno = EAGAIN;
    return -1;
  }
  return static_cast<std::ptrdiff_t>(written);
}

std::ptrdiff_t read(int fd, void* data, std::size_t size) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  DWORD got = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  if (ReadFile(handle, data, asked, &got, nullptr) == 0) {
    const DWORD code = GetLastError();
    // The writer of a pipe has gone, or the file ended: the end of the text.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return failed(code);
  }
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t read_at(int fd, char* data, std::size_t size, std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  if (ReadFile(handle_of(fd), data, asked, &got, &at) == 0) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return 0;
    return failed(code);
  }
  return static_cast<std::ptrdiff_t>(got);
}

int close(int fd) {
  return _close(fd);
}

bool is_regular_file(int fd) {
  return regular(fd);
}

bool is_terminal(int fd) {
  const HANDLE handle = handle_of(fd);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode) != 0;
}

const char* error_text(int error_number) {
  switch (error_number) {
    case error_device_name:
      return "the name is a Windows device's (CON, PRN, AUX, COM1 to COM9, LPT1 to LPT9, with "
             "any extension), not a file's";
    case error_in_use:
      return "the file is in use by another program";
    default:
      return std::strerror(error_number);
  }
}

const char* last_byte(const char* data, char byte, std::size_t size) {
  while (size > 0) {
    if (data[--size] == byte) return data + size;
  }
  return nullptr;
}

int open_for_reading(const char* path) {
  wide_path wide;
  if (device_name(path)) {
    errno = error_device_name;
    return -1;
  }
  if (!append_wide(path, wide, 0)) return -1;
  const HANDLE handle = CreateFileW(wide.data(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return open_failed(wide.data());
  return descriptor_of(handle, _O_RDONLY);
}

int open_directory(const char* path) {
  wide_path wide;
  if (!append_wide(path, wide, 0)) return -1;
  // Only searched, never listed.
  const HANDLE handle = CreateFileW(wide.data(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failed();
  const DWORD attributes = attributes_of(handle);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    errno = ENOTDIR;
    return -1;
  }
  return descriptor_of(handle, _O_RDONLY);
}

int open_source(int directory, const char* name) {
  wide_path path;
  if (!path_in(directory, name, path)) return -1;
  // Shared for reading, writing and deleting: an editor that has the source open keeps it.
  const HANDLE handle = CreateFileW(path.data(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return open_failed(path.data());
  return descriptor_of(handle, _O_RDONLY);
}

int open_listing(int directory, const char* name, bool follow_links) {
  wide_path path;
  if (!path_in(directory, name, path)) return -1;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle =
      CreateFileW(path.data(), GENERIC_WRITE, share_all, nullptr, OPEN_ALWAYS, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return open_failed(path.data());
  const DWORD attributes = follow_links ? 0 : attributes_of(handle);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A symbolic link (or another reparse point): opened as itself, and left as it is.
    CloseHandle(handle);
    errno = ELOOP;
    return -1;
  }
  return descriptor_of(handle, _O_WRONLY);
}

bool names_file(int directory, const char* name, int fd) {
  wide_path path;
  if (!path_in(directory, name, path)) return false;
  const HANDLE named = CreateFileW(path.data(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  FILE_ID_INFO a;
  FILE_ID_INFO b;
  const bool same = GetFileType(named) == FILE_TYPE_DISK && file_id(named, a) &&
                    file_id(handle_of(fd), b) && same_id(a, b);
  CloseHandle(named);
  return same;
}

bool same_regular_file(int a, int b) {
  FILE_ID_INFO first;
  FILE_ID_INFO second;
  return a >= 0 && b >= 0 && regular(a) && GetFileType(handle_of(b)) == FILE_TYPE_DISK &&
         file_id(handle_of(a), first) && file_id(handle_of(b), second) && same_id(first, second);
}

bool locked_elsewhere(int fd) {
  if (!regular(fd)) return false;
  // One byte far beyond any listing's end is locked, not the text: a lock on Windows keeps
  // others from reading what it covers, and an editor may read the listing while a run writes.
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x7FFFFFFFu;
  if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &at) != 0) {
    return false;
  }
  const DWORD code = GetLastError();
  return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
}

bool cut_file(int fd, std::int64_t size) {
  if (!regular(fd)) return true;
  const HANDLE handle = handle_of(fd);
  LARGE_INTEGER end{};
  end.QuadPart = size;
  if (SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(handle) == 0) {
    return failed() == 0;
  }
  return true;
}

namespace {

struct thread_job {
  void (*fn)(void*);
  void* argument;
};

DWORD WINAPI thread_body(void* job) {
  auto* j = static_cast<thread_job*>(job);
  j->fn(j->argument);
  return 0;
}

// What the console control handler needs, process-wide as the handler is: whom to call, the
// run's thread to hold still while it runs, and the watchdog that ends a stop held up.
void (*stop_handler)(int) = nullptr;
HANDLE run_thread = nullptr;
// Set once the run's thread has ended: what is left is the program finishing on its own, which a
// stop then lets be (on POSIX the signal stays blocked there).
volatile LONG run_over = 0;
HANDLE stop_began = nullptr;
volatile LONG stopping = 0;
// How long a stop may take to write out what is buffered before the program is ended anyway
// (an output that nobody reads would hold a write up for good).
constexpr DWORD stop_grace_ms = 1000;
// The status Windows gives a console program ended by Ctrl+C or Ctrl+Break.
constexpr UINT control_c_exit = 0xC000013Au;

DWORD WINAPI watchdog(void*) {
  WaitForSingleObject(stop_began, INFINITE);
  Sleep(stop_grace_ms);
  TerminateProcess(GetCurrentProcess(), control_c_exit);
  return 0;
}

BOOL WINAPI on_console_event(DWORD event) {
  int signal_number = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal_number = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal_number = SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
      signal_number = SIGTERM;
      break;
    default:
      return FALSE;
  }
  if (run_over != 0) return TRUE;
  // A second event while the first is being handled waits for the first to end the program.
  if (InterlockedExchange(&stopping, 1) != 0) Sleep(INFINITE);
  if (stop_began != nullptr) SetEvent(stop_began);
  const HANDLE thread = run_thread;
  // No run under way: nothing is buffered.
  if (thread == nullptr || SuspendThread(thread) == static_cast<DWORD>(-1)) {
    end_by_signal(signal_number);
  }
  // SuspendThread only asks; reading the thread's registers waits until it holds still, so that
  // the handler finds the buffers between two updates, as a signal handler on that thread would.
  CONTEXT registers{};
  registers.ContextFlags = CONTEXT_CONTROL;
  GetThreadContext(thread, &registers);
  stop_handler(signal_number);
  // The handler returned: a write was under way, and the run's thread ends the program once it
  // has counted what the output took.
  ResumeThread(thread);
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

bool run_on_thread(void (*fn)(void*), void* argument, std::size_t stack_bytes) {
  thread_job job{fn, argument};
  // The stack is reserved, not committed: its pages are had as the nesting reaches them.
  const HANDLE thread = CreateThread(nullptr, stack_bytes, thread_body, &job,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (run_thread != nullptr) InterlockedExchange(&run_over, 1);
  return true;
}

std::size_t grown_stack_bytes(std::size_t, std::size_t assumed) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return std::min<std::size_t>(assumed, high - low);
}

bool own_stack_holds(std::size_t) {
  return false;
}

void catch_stop_signals(void (*handler)(int)) {
  stop_handler = handler;
  stop_began = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_began != nullptr) {
    const HANDLE thread = CreateThread(nullptr, 64 << 10, watchdog, nullptr,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread != nullptr) CloseHandle(thread);
  }
  // A program started with Ctrl+C ignored (SetConsoleCtrlHandler(NULL, TRUE) in its parent, or
  // a new process group) is not told of it: it stays ignored.
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void take_stop_signals_here() {
  HANDLE self = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                      THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0) != 0) {
    run_thread = self;
  }
}

void hold_stop_signals_here() {}

void end_by_signal(int) {
  TerminateProcess(GetCurrentProcess(), control_c_exit);
  ExitProcess(control_c_exit);
}

void set_up_process() {}

// A closed pipe already fails the write on Windows (no signal ends the program).
void ignore_broken_pipe() {}

namespace {

// The arguments converted once, for the whole run.
std::vector<std::string> utf8_arguments;
std::vector<char*> utf8_argv;

void ignore_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                              uintptr_t) {}

}  // namespace

char** arguments(int argc, char** argv) {
  // The bytes the program writes are its own: no CR is added before a line feed, none removed.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  // A closed standard stream fails its writes (EBADF) instead of ending the program.
  _set_invalid_parameter_handler(ignore_invalid_parameter);
  int count = 0;
  wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return argv;
  for (int i = 0; i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(bytes > 0 ? static_cast<std::size_t>(bytes - 1) : 0, '\0');
    if (bytes > 1) {
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
    }
    utf8_arguments.push_back(std::move(text));
  }
  LocalFree(wide);
  // getopt reads argc entries; the wide command line says the same number on any usual start.
  if (count != argc) return argv;
  for (std::string& text : utf8_arguments) utf8_argv.push_back(text.data());
  utf8_argv.push_back(nullptr);
  return utf8_argv.data();
}

int own_description(int fd) {
  HANDLE copy = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), handle_of(fd), GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS) == 0) {
    return -1;
  }
  return descriptor_of(copy, _O_WRONLY);
}

// Windows cannot make a write to a pipe or the console return at once without changing the mode
// of whoever shares it; a stop that is held up is ended by the watchdog instead.
void stop_waiting(int) {}

std::size_t write_without_waiting(int fd, no_wait, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::ptrdiff_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

int wait_writable(int, int ms) {
  Sleep(static_cast<DWORD>(std::min(ms, 10)));
  return 1;
}

long long now_ms() {
  return static_cast<long long>(GetTickCount64());
}

}  // namespace pl0::platform

#endif
