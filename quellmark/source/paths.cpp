/*
 * Converts between UTF-8 text and file-system paths, creates folders, and wraps a native file (a
 * Windows HANDLE or a POSIX descriptor) that is opened exclusively, so it cannot replace anything
 * already on disk. create_free tries create_new on numbered_variant paths in turn, and moves on to
 * the next number when create_new reports std::errc::file_exists. Each OutputFile owns its handle:
 * a move hands the handle over and leaves the source empty, close releases it once, and the
 * destructor drops any close error.
 */
#include "paths.hpp"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quellmark {

fs::path u8path(std::string_view utf8) {
  // The bytes are reinterpreted as char8_t, so fs::path decodes them as UTF-8 instead of using the
  // narrow locale encoding.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

#ifdef _WIN32
std::wstring utf8_to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // A first call with a null buffer returns the number of wide characters needed, and the second
  // call fills a string of exactly that size.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string wide_to_utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}
#endif

void ensure_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::create_directories(dir, ec);
  // Another process may create the folder at the same moment, so an error counts only if the
  // folder is still missing afterwards.
  if (ec && !fs::is_directory(dir)) throw std::system_error(ec, path_utf8(dir));
  if (!fs::is_directory(dir))
    throw std::system_error(std::make_error_code(std::errc::not_a_directory), path_utf8(dir));
}

OutputFile::OutputFile(OutputFile&& o) noexcept : name_(std::move(o.name_)) {
#ifdef _WIN32
  // The source is left holding nullptr, so its own destructor's close returns at once.
  h_ = std::exchange(o.h_, nullptr);
#else
  fd_ = std::exchange(o.fd_, -1);
#endif
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    // A noexcept assignment cannot let an error escape, so a failure while closing the old handle
    // is dropped.
    try {
      close();
    } catch (...) {
    }
    name_ = std::move(o.name_);
#ifdef _WIN32
    h_ = std::exchange(o.h_, nullptr);
#else
    fd_ = std::exchange(o.fd_, -1);
#endif
  }
  return *this;
}

OutputFile::~OutputFile() {
  try {
    close();
  } catch (...) {
  }
}

#ifdef _WIN32
OutputFile OutputFile::create_new(const fs::path& p) {
  OutputFile f;
  f.name_ = path_utf8(p);
  // CREATE_NEW fails when anything already stands at the path, and FILE_SHARE_READ lets others
  // read the file while it is written.
  HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // Both codes become std::errc::file_exists, so callers compare the same portable error on both
    // platforms.
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
      throw std::system_error(std::make_error_code(std::errc::file_exists), f.name_);
    throw std::system_error(static_cast<int>(err), std::system_category(), f.name_);
  }
  f.h_ = h;
  return f;
}

void OutputFile::write(ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // WriteFile takes a 32-bit count, so each call asks for at most 1 GiB. A 3 GiB buffer
    // therefore needs at least three calls, and short writes loop on the rest.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 0x40000000u));
    DWORD put = 0;
    if (!WriteFile(static_cast<HANDLE>(h_), data.data() + done, want, &put, nullptr))
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), name_);
    done += put;
  }
}

void OutputFile::close() {
  if (!h_) return;
  HANDLE h = static_cast<HANDLE>(std::exchange(h_, nullptr));
  if (!CloseHandle(h)) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), name_);
}
#else
OutputFile OutputFile::create_new(const fs::path& p) {
  OutputFile f;
  f.name_ = path_utf8(p);
  int fd;
  do {
    // O_CREAT together with O_EXCL fails with EEXIST when the path exists, and that compares equal
    // to std::errc::file_exists. A call interrupted by a signal is retried.
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), f.name_);
  f.fd_ = fd;
  return f;
}

void OutputFile::write(ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t put = ::write(fd_, data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), name_);
    }
    done += static_cast<std::size_t>(put);
  }
}

void OutputFile::close() {
  if (fd_ < 0) return;
  int fd = std::exchange(fd_, -1);
  // fd_ is cleared before the call, so the descriptor is never closed twice. EINTR is not reported
  // as a failure.
  if (::close(fd) != 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), name_);
}
#endif

fs::path numbered_variant(const fs::path& p, unsigned k) {
  // With k 0 the result is p itself. Otherwise "photo.jpg" with k 3 becomes "photo (3).jpg" in the
  // same folder, and a name without an extension gets no dot.
  if (k == 0) return p;
  fs::path stem = p.stem(), ext = p.extension();
  return p.parent_path() / u8path(path_utf8(stem) + " (" + std::to_string(k) + ")" + path_utf8(ext));
}

std::pair<OutputFile, fs::path> create_free(const fs::path& wanted) {
  for (unsigned k = 0;; ++k) {
    fs::path p = numbered_variant(wanted, k);
    try {
      return {OutputFile::create_new(p), p};
    } catch (const std::system_error& e) {
      // Any error other than file_exists ends the search at once. After k reaches 100000 the last
      // file_exists is rethrown instead of looping on.
      if (e.code() != std::errc::file_exists || k == 100000) throw;
    }
  }
}

}  // namespace quellmark
