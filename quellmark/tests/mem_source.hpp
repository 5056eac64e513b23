// Test helpers: an in-memory source behind the aligned reader, and temporary folders.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "source/aligned_reader.hpp"
#include "source/bytes.hpp"
#include "source/handle.hpp"

namespace qmtest {

using quellmark::Bytes;

// Serves a byte vector through ByteHandle. Seeking past the end is allowed, and any read there
// returns 0.
struct MemHandle : quellmark::ByteHandle {
  explicit MemHandle(Bytes d = {}) : data(std::move(d)) {}
  Bytes data;
  std::uint64_t pos = 0;
  void seek(std::uint64_t p) override { pos = p; }
  std::uint64_t tell() override { return pos; }
  std::uint64_t seek_end() override { return pos = data.size(); }
  std::size_t read(void* buf, std::size_t n) override {
    if (pos >= data.size()) return 0;
    // A read is cut to the bytes left: asking for 10 at position 95 of 100 copies 5 and leaves pos
    // at 100.
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, data.size() - pos));
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return k;
  }
  void close() noexcept override {}
};

inline void put(Bytes& b, std::size_t off, std::string_view s) {
  // Writing past the end grows the buffer, and the gap is filled with zero bytes.
  if (b.size() < off + s.size()) b.resize(off + s.size());
  std::memcpy(b.data() + off, s.data(), s.size());
}
inline void put(Bytes& b, std::size_t off, std::initializer_list<std::uint8_t> s) {
  if (b.size() < off + s.size()) b.resize(off + s.size());
  std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(off));
}
inline void le32(Bytes& b, std::size_t off, std::uint32_t v) {
  // Least significant byte first, so 0x12345678 is stored as 78 56 34 12.
  put(b, off, {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}
inline void le16(Bytes& b, std::size_t off, std::uint16_t v) { put(b, off, {std::uint8_t(v), std::uint8_t(v >> 8)}); }
inline void be32(Bytes& b, std::size_t off, std::uint32_t v) {
  // Most significant byte first, so 0x12345678 is stored as 12 34 56 78.
  put(b, off, {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
inline void be64(Bytes& b, std::size_t off, std::uint64_t v) {
  be32(b, off, std::uint32_t(v >> 32));
  be32(b, off + 4, std::uint32_t(v));
}

// Bytes that hold none of the carving signatures' first two bytes (a neutral filler).
inline Bytes filler(std::size_t n, std::uint32_t seed = 1) {
  // A fixed seed gives the same bytes on every run. One 64 KiB block is generated and then tiled.
  std::mt19937 rng(seed);
  Bytes block(65536);
  for (auto& c : block) c = static_cast<std::uint8_t>('a' + rng() % 20);  // 'a'..'t'
  Bytes b(n);
  for (std::size_t i = 0; i < n; i += block.size())
    std::memcpy(b.data() + i, block.data(), std::min(block.size(), n - i));
  return b;
}

// A BMP header declaring `size` bytes, followed by filler up to that size.
inline Bytes bmp_file(std::uint32_t size) {
  Bytes b = filler(size, 4);
  // When size is below 18, these writes grow the buffer, so the result is longer than the declared
  // size.
  put(b, 0, "BM");
  le32(b, 2, size);
  le32(b, 6, 0);
  le32(b, 10, 54);
  le32(b, 14, 40);
  return b;
}

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& name) {
    // The process id keeps parallel test processes apart, and leftovers of an earlier run with the
    // same name are removed first.
    path = std::filesystem::temp_directory_path() / ("qm_" + name + "_" + std::to_string(getpid_portable()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path, ec);
  }
  static int getpid_portable();
};

inline void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream o(p, std::ios::binary);
  o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes read_file(const std::filesystem::path& p) {
  std::ifstream i(p, std::ios::binary);
  // Reads the whole file in binary mode, and a missing file gives an empty vector.
  return Bytes(std::istreambuf_iterator<char>(i), {});
}

}  // namespace qmtest

#ifdef _WIN32
#include <process.h>
inline int qmtest::TempDir::getpid_portable() { return _getpid(); }
#else
#include <unistd.h>
inline int qmtest::TempDir::getpid_portable() { return static_cast<int>(::getpid()); }
#endif
