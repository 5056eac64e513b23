// Sector-aligned reading: callers seek to any byte and read any count; every request to the
// handle starts on a sector boundary, asks for whole sectors, and lands in a buffer that is
// sector-aligned in memory, as raw Windows volumes demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "bytes.hpp"
#include "handle.hpp"

namespace quellmark {

constexpr std::uint64_t SECTOR = 512;

// The bytes of one read: a view into the aligned request buffer, which it owns.
class Buffer {
 public:
  Buffer() = default;
  const std::uint8_t* data() const noexcept { return mem_.get() + off_; }
  std::size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data()[i]; }
  const std::uint8_t* begin() const noexcept { return data(); }
  const std::uint8_t* end() const noexcept { return data() + len_; }
  ByteView view() const noexcept { return {data(), len_}; }
  operator ByteView() const noexcept { return view(); }

 private:
  friend class AlignedReader;
  struct Free {
    void operator()(std::uint8_t* p) const noexcept;
  };
  std::unique_ptr<std::uint8_t[], Free> mem_;
  std::size_t cap_ = 0;
  std::size_t off_ = 0;
  std::size_t len_ = 0;
};

class AlignedReader {
 public:
  explicit AlignedReader(ByteHandle& f, std::uint64_t sector = SECTOR) : f(f), sector(sector) {}

  void seek(std::uint64_t pos) noexcept { _pos = pos; }
  std::uint64_t tell() const noexcept { return _pos; }
  // At most n bytes from the logical position; shorter at the end of the source, empty at or
  // past it. Handle failures propagate.
  Buffer read(std::uint64_t n);
  // The same read into a buffer whose memory is reused when it is large enough, so that loops
  // over big pieces do not allocate and fault in fresh memory for every piece.
  void read_into(std::uint64_t n, Buffer& out);
  void close() noexcept { f.close(); }

  ByteHandle& f;
  const std::uint64_t sector;

 private:
  std::uint64_t _pos = 0;
};

}  // namespace quellmark
