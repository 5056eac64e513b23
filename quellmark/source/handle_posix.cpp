/*
 * POSIX SourceFile over a read-only file descriptor. open and read are retried when a signal
 * interrupts them, and every other failure is thrown as std::system_error carrying errno and the
 * path.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "handle.hpp"

namespace quellmark {

namespace {
// Reads errno when it throws, so it must be called right after the failing call.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

SourceFile::SourceFile(const std::string& utf8_path) : fd_(-1), path_(utf8_path) {
  do {
    fd_ = ::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fail(utf8_path);
}

SourceFile::~SourceFile() { close(); }

void SourceFile::seek(std::uint64_t pos) {
  // lseek takes a signed off_t, so larger positions fail with EINVAL without reaching it.
  if (pos > static_cast<std::uint64_t>(INT64_MAX) || ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
    if (pos > static_cast<std::uint64_t>(INT64_MAX)) errno = EINVAL;
    fail(path_);
  }
}

std::uint64_t SourceFile::tell() {
  off_t p = ::lseek(fd_, 0, SEEK_CUR);
  if (p < 0) fail(path_);
  return static_cast<std::uint64_t>(p);
}

std::uint64_t SourceFile::seek_end() {
  off_t p = ::lseek(fd_, 0, SEEK_END);
  if (p < 0) fail(path_);
  return static_cast<std::uint64_t>(p);
}

std::size_t SourceFile::read(void* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail(path_);
  }
}

void SourceFile::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  // Resetting fd_ makes the destructor's close after an explicit close do nothing.
  fd_ = -1;
}

bool SourceFile::is_open() const noexcept { return fd_ >= 0; }

}  // namespace quellmark
#endif
