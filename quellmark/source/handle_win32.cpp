/*
 * Windows SourceFile over a handle opened for reading with shared access. pos_ mirrors the file
 * pointer, and once seek_end learns size_, read uses it to clip requests at the end. seek_end
 * falls back to the disk driver's length query when the end position reads 0. Failures throw
 * std::system_error with the Windows error code and the path.
 */
#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <system_error>

#include "handle.hpp"
#include "paths.hpp"

namespace quellmark {

namespace {
// The default argument is evaluated at each call, so it captures the error of the call that just
// failed.
[[noreturn]] void fail(const std::string& what, DWORD err = GetLastError()) {
  throw std::system_error(static_cast<int>(err), std::system_category(), what);
}
HANDLE H(void* h) { return static_cast<HANDLE>(h); }
}  // namespace

SourceFile::SourceFile(const std::string& utf8_path) : h_(INVALID_HANDLE_VALUE), path_(utf8_path) {
  std::wstring w = utf8_to_wide(utf8_path);
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail(utf8_path);
  h_ = h;
}

SourceFile::~SourceFile() { close(); }

void SourceFile::seek(std::uint64_t pos) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(pos);
  // Positions that would be negative as a signed 64-bit offset are refused before SetFilePointerEx
  // is called.
  if (pos > static_cast<std::uint64_t>(INT64_MAX)) fail(path_, ERROR_NEGATIVE_SEEK);
  if (!SetFilePointerEx(H(h_), li, nullptr, FILE_BEGIN)) fail(path_);
  pos_ = pos;
}

std::uint64_t SourceFile::tell() {
  LARGE_INTEGER zero{}, now{};
  if (!SetFilePointerEx(H(h_), zero, &now, FILE_CURRENT)) fail(path_);
  return pos_ = static_cast<std::uint64_t>(now.QuadPart);
}

std::uint64_t SourceFile::seek_end() {
  LARGE_INTEGER zero{}, end{};
  if (!SetFilePointerEx(H(h_), zero, &end, FILE_END)) fail(path_);
  if (end.QuadPart != 0) return pos_ = size_ = static_cast<std::uint64_t>(end.QuadPart);
  // A raw volume reports 0 at its end; ask the disk driver for the length instead.
  GET_LENGTH_INFORMATION info{};
  DWORD got = 0;
  if (DeviceIoControl(H(h_), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info, &got, nullptr) &&
      info.Length.QuadPart > 0) {
    if (!SetFilePointerEx(H(h_), info.Length, nullptr, FILE_BEGIN)) fail(path_);
    return pos_ = size_ = static_cast<std::uint64_t>(info.Length.QuadPart);
  }
  // The length is unknown here: size_ stays 0, so reads are not clipped.
  return 0;
}

std::size_t SourceFile::read(void* buf, std::size_t n) {
  // Clipping at the known size turns a request past the last sector into a short read, then a read
  // of 0.
  if (size_) {
    if (pos_ >= size_) return 0;
    if (n > size_ - pos_) n = static_cast<std::size_t>(size_ - pos_);
  }
  // ReadFile takes a 32-bit count, so each call asks for at most 2^30 bytes and callers loop for
  // the rest.
  DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(H(h_), buf, want, &got, nullptr)) {
    DWORD err = GetLastError();
    // An end-of-file reported as an error counts as the end of data.
    if (err == ERROR_HANDLE_EOF) return 0;
    fail(path_, err);
  }
  pos_ += got;
  return got;
}

void SourceFile::close() noexcept {
  if (h_ != INVALID_HANDLE_VALUE) CloseHandle(H(h_));
  // Resetting the handle makes a second close, such as the destructor's, do nothing.
  h_ = INVALID_HANDLE_VALUE;
}

bool SourceFile::is_open() const noexcept { return h_ != INVALID_HANDLE_VALUE; }

}  // namespace quellmark
#endif
