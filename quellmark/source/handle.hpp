// Byte handles on a source: an image file or a raw volume, opened for reading by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quellmark {

// What the aligned reader needs of a handle. Implemented by SourceFile for real sources and by
// test doubles that record requests or fail on purpose.
class ByteHandle {
 public:
  virtual ~ByteHandle() = default;
  virtual void seek(std::uint64_t pos) = 0;
  virtual std::uint64_t tell() = 0;
  // Positions the handle at the end of its data and returns that position.
  virtual std::uint64_t seek_end() = 0;
  // Up to n bytes at the current position; 0 at the end of the data. Failures throw.
  virtual std::size_t read(void* buf, std::size_t n) = 0;
  virtual void close() noexcept = 0;
};

// A source opened read-only by its UTF-8 path. On Windows the file or volume is opened with
// shared read and write access, so a mounted volume (\\.\F:) can be read while in use.
class SourceFile final : public ByteHandle {
 public:
  explicit SourceFile(const std::string& utf8_path);  // throws std::system_error
  ~SourceFile() override;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  void seek(std::uint64_t pos) override;
  std::uint64_t tell() override;
  std::uint64_t seek_end() override;
  std::size_t read(void* buf, std::size_t n) override;
  void close() noexcept override;
  bool is_open() const noexcept;

 private:
#ifdef _WIN32
  void* h_;  // HANDLE
  // Raw volumes refuse a request that runs past their last sector instead of answering short,
  // so once the size is known, requests are cut at the end.
  std::uint64_t pos_ = 0;
  std::uint64_t size_ = 0;
#else
  int fd_;
#endif
  std::string path_;
};

// Size of the source behind a handle, or 0 when it cannot be learnt. The handle's position is
// put back afterwards. Never throws.
std::uint64_t try_size(ByteHandle& h) noexcept;

}  // namespace quellmark
