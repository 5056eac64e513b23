/*
 * Implements whole-file read, truncating overwrite, delete, link test and environment lookup
 * twice: once over Win32 calls and once over POSIX calls, chosen at compile time by _WIN32. In
 * both, a small holder (Handle or Fd) owns the open descriptor, so any early throw closes it. A
 * noreturn helper turns the last system error into a std::runtime_error carrying the system's own
 * message. The write path closes the file explicitly before returning, so a failed close is
 * reported rather than lost in a destructor.
 */
#include "os.hpp"

#include <stdexcept>

#include "text.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace install_solvane {

#ifdef _WIN32

// Has the system allocate and fill the message for code, converts it from UTF-16 to UTF-8, frees
// the system buffer and trims surrounding whitespace such as a trailing line break. The result
// always starts with the number, e.g. code 5 gives "[WinError 5] " followed by the text. A fixed
// fallback text is used when the system has no message.
std::string windows_error_text(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string msg;
  if (n && buf) msg = utf16_to_utf8(std::u16string(buf, buf + n));
  if (buf) LocalFree(buf);
  msg = std::string(trim_space(msg));
  return "[WinError " + std::to_string(code) + "] " + (msg.empty() ? "kesalahan sistem" : msg);
}

namespace {

// GetLastError holds only the most recent failure, so callers invoke this directly after the
// failing call, before anything else can overwrite it.
[[noreturn]] void fail_last() { throw std::runtime_error(windows_error_text(GetLastError())); }

// Closes the wrapped handle on scope exit unless it equals INVALID_HANDLE_VALUE, which callers
// store after closing the handle themselves.
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

std::string read_whole_file(const std::filesystem::path& p) {
  // Sharing read and write lets the file be read while another process has it open for writing.
  // OPEN_EXISTING makes a missing file an error instead of creating it.
  Handle f{CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) fail_last();
  std::string out;
  // Reads in 64 KiB pieces until ReadFile reports zero bytes, which on a synchronous handle means
  // end of file.
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f.h, buf, sizeof buf, &got, nullptr)) fail_last();
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

void overwrite_file(const std::filesystem::path& p, std::string_view bytes) {
  // TRUNCATE_EXISTING empties the file in place and fails when it does not exist, so this never
  // creates a file. Share mode 0 keeps others from opening it during the rewrite.
  Handle f{CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) fail_last();
  while (!bytes.empty()) {
    // Each WriteFile gets at most 1 GiB so the length fits a DWORD. A 3 GiB view takes three or
    // more calls, and a short write leaves the rest for the next turn.
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    if (!WriteFile(f.h, bytes.data(), chunk, &put, nullptr)) fail_last();
    bytes.remove_prefix(put);
  }
  // Closing here lets a failure at close time be reported. The handle is marked invalid on both
  // branches so the Handle destructor does not close it a second time.
  if (!CloseHandle(f.h)) {
    f.h = INVALID_HANDLE_VALUE;
    fail_last();
  }
  f.h = INVALID_HANDLE_VALUE;
}

void delete_file(const std::filesystem::path& p) {
  if (!DeleteFileW(p.c_str())) fail_last();
}

bool is_link(const std::filesystem::path& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  // Only a reparse point can be a link; a path whose attributes cannot be read counts as not a
  // link.
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // Other reparse points (cloud placeholders, deduplicated files) are ordinary folders here.
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(p.c_str(), &data);
  // When the reparse tag cannot be looked up, the reparse point is treated as a link.
  if (h == INVALID_HANDLE_VALUE) return true;
  FindClose(h);
  // For reparse points FindFirstFileW reports the tag in dwReserved0; only symbolic links and
  // junctions (mount points) count.
  return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

// Asks once with no buffer to learn the size including the terminating null, then reads into a
// buffer of that size. The second call returns the length without the null, and the resize trims
// to that. The path is built from the UTF-16 text directly, not from the UTF-8 copy.
bool read_env(const char* name, std::string& text, std::filesystem::path& path) {
  std::wstring wname(name, name + std::char_traits<char>::length(name));
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return false;
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  v.resize(n);
  text = utf16_to_utf8(std::u16string(v.begin(), v.end()));
  path = std::filesystem::path(v);
  return true;
}

#else

namespace {

// The message is only the strerror text for errno; the path is not part of it.
[[noreturn]] void fail_errno() { throw std::runtime_error(std::strerror(errno)); }

// Closes the descriptor on scope exit unless it is negative, which overwrite_file sets before
// closing it itself.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string read_whole_file(const std::filesystem::path& p) {
  // O_CLOEXEC keeps the descriptor from passing into programs started by exec.
  Fd f{::open(p.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) fail_errno();
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(f.fd, buf, sizeof buf);
    if (got < 0) {
      // A read interrupted by a signal is retried instead of failing.
      if (errno == EINTR) continue;
      fail_errno();
    }
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

void overwrite_file(const std::filesystem::path& p, std::string_view bytes) {
  // Without O_CREAT a missing file fails with ENOENT, so only existing files are rewritten.
  Fd f{::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
  if (f.fd < 0) fail_errno();
  while (!bytes.empty()) {
    // write may store fewer bytes than asked; the loop drops what was written and sends the rest.
    ssize_t put = ::write(f.fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      fail_errno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  // The descriptor is detached from Fd before close, so the destructor never closes it again, even
  // when close fails and throws.
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) fail_errno();
}

void delete_file(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) != 0) fail_errno();
}

// symlink_status does not follow the link. With the error_code overload, a missing or unreadable
// path gives a status that is not a symlink, so this returns false instead of throwing.
bool is_link(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec));
}

// The variable's bytes are taken as they are, for both the text and the path.
bool read_env(const char* name, std::string& text, std::filesystem::path& path) {
  const char* v = std::getenv(name);
  if (!v) return false;
  text = v;
  path = std::filesystem::path(text);
  return true;
}

#endif

}  // namespace install_solvane
