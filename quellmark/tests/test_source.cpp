/*
 * Tests the byte-source layer with gtest. It covers a sector-aligned reader over an in-memory
 * handle that logs every request, size probing, and real files with non-ASCII names. It also
 * covers size formatting and parsing, little-endian field readers, the bytes literal form,
 * UTF-16LE decoding and creating output files without collisions. FakeHandle takes the place of a
 * device, so each test can inspect the offsets and lengths the reader asked for, cap how much one
 * read call returns, or make seeking to the end fail. Tests that touch disk create and remove
 * their own files under the system temp directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "source/aligned_reader.hpp"
#include "source/bytes.hpp"
#include "source/handle.hpp"
#include "source/paths.hpp"
#include "source/units.hpp"

using namespace quellmark;

namespace {

// An in-memory source that records every request the reader makes.
struct FakeHandle : ByteHandle {
  Bytes data;
  std::uint64_t pos = 0;
  // Each read call logs its starting position and requested length, even calls made at or past the
  // end, so tests can check alignment and count calls.
  std::vector<std::pair<std::uint64_t, std::size_t>> requests;
  bool closed = false;
  bool fail_end = false;
  // Caps the bytes one read returns, so the handle answers short. SIZE_MAX leaves reads uncapped.
  std::size_t max_per_call = SIZE_MAX;

  void seek(std::uint64_t p) override { pos = p; }
  std::uint64_t tell() override { return pos; }
  std::uint64_t seek_end() override {
    if (fail_end) throw std::runtime_error("cannot seek");
    // Moves to the end and reports that position as the size, which try_size relies on.
    return pos = data.size();
  }
  std::size_t read(void* buf, std::size_t n) override {
    requests.emplace_back(pos, n);
    // At or past the end the read delivers nothing, which the reader has to treat as the end of
    // data.
    if (pos >= data.size()) return 0;
    std::size_t k = std::min<std::uint64_t>({n, data.size() - pos, max_per_call});
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return k;
  }
  void close() noexcept override { closed = true; }
};

Bytes counting(std::size_t n) {
  Bytes b(n);
  // i*7 alone repeats every 256 bytes, so i/256 shifts each block. Byte 0 is 0, but byte 256 is
  // (1792 + 1) mod 256 = 1, so a read from the wrong block shows up.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return b;
}

}  // namespace

// Each case reads n bytes at pos and expects exactly one handle request spanning whole 512-byte
// sectors. For example, pos 510 with n 4 covers bytes 510..513, so the request starts at 0 and the
// end 514 rounds up to 1024.
TEST(AlignedReader, RequestsWholeSectorsAndCutsTheAskedBytes) {
  struct Case {
    std::uint64_t pos, n, req_off, req_len;
  } cases[] = {
      {700, 10, 512, 512},   // inside one sector
      {510, 4, 0, 1024},     // straddles sectors 0 and 1
      {0, 512, 0, 512},      // already aligned
      {1, 1, 0, 512},
      {1023, 2, 512, 1024},
  };
  for (const auto& c : cases) {
    FakeHandle h;
    h.data = counting(4096);
    AlignedReader r(h);
    r.seek(c.pos);
    Buffer b = r.read(c.n);
    ASSERT_EQ(h.requests.size(), 1u) << c.pos;
    EXPECT_EQ(h.requests[0].first, c.req_off) << c.pos;
    EXPECT_EQ(h.requests[0].second, c.req_len) << c.pos;
    ASSERT_EQ(b.size(), c.n);
    // The returned bytes are only the requested slice, not the whole sector span.
    EXPECT_EQ(0, std::memcmp(b.data(), h.data.data() + c.pos, c.n));
    EXPECT_EQ(r.tell(), c.pos + c.n);
    // Stepping back from the returned data by its offset into the first sector lands on the start
    // of the request buffer, whose address has to be a multiple of 512.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data() - (c.pos - c.req_off)) % 512, 0u)
        << "request buffer must be sector-aligned in memory";
  }
}

TEST(AlignedReader, ZeroEndAndShortReads) {
  FakeHandle h;
  h.data = counting(1000);
  AlignedReader r(h);
  r.seek(300);
  // A zero-length read returns empty without calling the handle and leaves the position where it
  // was.
  EXPECT_TRUE(r.read(0).empty());
  EXPECT_TRUE(h.requests.empty());
  EXPECT_EQ(r.tell(), 300u);

  r.seek(900);
  // Only 100 bytes exist past 900, so the read is short, and the position advances by what was
  // delivered rather than by what was asked.
  Buffer b = r.read(500);  // runs past the end
  EXPECT_EQ(b.size(), 100u);
  EXPECT_EQ(r.tell(), 1000u);
  EXPECT_TRUE(r.read(10).empty());
  EXPECT_EQ(r.tell(), 1000u);

  // Seeking past the end is accepted, and reads there return empty without moving the position.
  r.seek(1u << 30);  // far past the end is allowed
  EXPECT_TRUE(r.read(4).empty());
  EXPECT_EQ(r.tell(), 1u << 30);
}

TEST(AlignedReader, RepeatsShortAnswersUntilTheEnd) {
  FakeHandle h;
  h.data = counting(5000);
  // Every handle call returns at most 512 bytes, so the reader has to keep asking until all 3000
  // bytes are in.
  h.max_per_call = 512;
  AlignedReader r(h);
  r.seek(10);
  Buffer b = r.read(3000);
  ASSERT_EQ(b.size(), 3000u);
  EXPECT_EQ(0, std::memcmp(b.data(), h.data.data() + 10, 3000));
  // Follow-up requests stay sector-aligned in both offset and length.
  for (auto& [off, len] : h.requests) {
    EXPECT_EQ(off % 512, 0u);
    EXPECT_EQ(len % 512, 0u);
  }
  // Closing the reader closes the handle it wraps.
  r.close();
  EXPECT_TRUE(h.closed);
}

TEST(TrySize, GivesSizeAndRestoresPositionOrZero) {
  FakeHandle h;
  h.data = counting(777);
  h.pos = 33;
  // try_size seeks to the end to get the size, then puts the position back at 33.
  EXPECT_EQ(try_size(h), 777u);
  EXPECT_EQ(h.pos, 33u);
  // When seeking to the end throws, try_size absorbs the error and reports 0.
  h.fail_end = true;
  EXPECT_EQ(try_size(h), 0u);
}

TEST(SourceFile, ReadsARealFileThroughTheReader) {
  // The non-ASCII name checks that UTF-8 paths survive the conversion to the platform path and
  // back.
  fs::path p = fs::temp_directory_path() / u8path("qm_src_ü_test.bin");
  Bytes data = counting(1500);
  {
    std::ofstream o(p, std::ios::binary);
    o.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  SourceFile f(path_utf8(p));
  EXPECT_EQ(try_size(f), 1500u);
  AlignedReader r(f);
  // A read past the end of a real file is cut to the 100 bytes that remain.
  r.seek(1400);
  Buffer b = r.read(1000);
  ASSERT_EQ(b.size(), 100u);
  EXPECT_EQ(b[0], data[1400]);
  EXPECT_TRUE(r.read(1).empty());
  r.close();
  EXPECT_FALSE(f.is_open());
  fs::remove(p);
  // Opening a file that no longer exists throws std::system_error.
  EXPECT_THROW(SourceFile(path_utf8(p)), std::system_error);
}

TEST(Units, Human) {
  struct {
    std::uint64_t n;
    const char* want;
  } cases[] = {
      {0, "0.0 B"},
      {1023, "1023.0 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {16777216, "16.0 MB"},
      {1048575, "1024.0 KB"},
      {1ull << 50, "1.0 PB"},
      {1ull << 60, "1024.0 PB"},
      {UINT64_MAX, "16384.0 PB"},
  };
  // Sizes go up in steps of 1024 with one decimal. The unit is chosen before rounding, so 1048575
  // is 1023.999 KB, printed as 1024.0 KB rather than 1.0 MB. PB is the largest unit, so UINT64_MAX
  // shows as 16384.0 PB.
  for (auto& c : cases) EXPECT_EQ(human(c.n), c.want) << c.n;
}

// parse_size_mb reads megabytes of 1048576 bytes and returns bytes truncated toward zero. Both
// "1.5" and "1,5" give 1572864, and blank text gives 0. Text that is not a finite number gives -1,
// a finite value too big for int64 clamps to INT64_MAX, and a leading sign is accepted.
TEST(Units, ParseSizeMb) {
  const std::int64_t M = 1048576;
  struct {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"", 0},         {"   ", 0},          {"0", 0},          {"1,5", M + M / 2},
      {" 1.5 ", M + M / 2}, {"1.5", M + M / 2}, {"0.0000001", 0}, {"-1", -M},
      {"abc", -1},     {"1.2.3", -1},       {"1,2.5", -1},     {"inf", -1},
      {"nan", -1},     {"1e999", -1},       {"2e0", 2 * M},    {".5", M / 2},
      {"5.", 5 * M},   {"+3", 3 * M},       {"1e", -1},        {"1e-999", 0},
      {"1e300", INT64_MAX},
  };
  for (auto& c : cases) EXPECT_EQ(parse_size_mb(std::string_view(c.text)), c.want) << c.text;
  // With no argument or an empty optional the result is 0, the same as blank text.
  EXPECT_EQ(parse_size_mb(), 0);
  EXPECT_EQ(parse_size_mb(std::nullopt), 0);
}

TEST(Bytes, FieldReaders) {
  Bytes b = {0x02, 0x01, 0xFF, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
  // Fields are little-endian: the bytes 02 01 give 0x0102 = 258.
  EXPECT_EQ(u16(b, 0), 258);
  EXPECT_EQ(i8(b, 2), -1);
  EXPECT_EQ(_b(b, 2), 255);
  EXPECT_EQ(byte_at(b, 9), 0x70);
  EXPECT_EQ(u32(b, 0), 0x10FF0102u);
  EXPECT_EQ(u64(b, 2), 0x70605040302010FFull);
  // A read whose width runs past the end throws std::out_of_range. This includes an offset so
  // large that offset plus width would wrap around.
  EXPECT_THROW(u32(b, 8), std::out_of_range);
  EXPECT_THROW(u64(b, 3), std::out_of_range);
  EXPECT_THROW(byte_at(b, 10), std::out_of_range);
  EXPECT_THROW(u16(b, UINT64_MAX), std::out_of_range);
  EXPECT_THROW(u16(Bytes{}, 0), std::out_of_range);
}

TEST(Bytes, ByteStringForm) {
  struct {
    Bytes in;
    const char* want;
  } cases[] = {
      {{'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '}, "b'NTFS    '"},
      {{'a', '\'', 'b'}, "b\"a'b\""},
      {{'a', '\'', '"'}, "b'a\\'\"'"},
      {{'\\', '\t', '\n', '\r', 0x00, 0x1F, 0x7F, 0x80, 0xFF}, "b'\\\\\\t\\n\\r\\x00\\x1f\\x7f\\x80\\xff'"},
      {{}, "b''"},
  };
  // The output follows the Python bytes literal form. It uses single quotes unless the data holds
  // a single quote and no double quote, and escapes the quote in use, the backslash, tab, newline
  // and carriage return. Other bytes below 0x20 or from 0x7F up become lowercase \xNN.
  for (auto& c : cases) EXPECT_EQ(bytes_repr(c.in), c.want);
}

TEST(Bytes, Utf16Decoding) {
  struct {
    Bytes in;
    std::string want;
  } cases[] = {
      {{'A', 0, 'b', 0}, "Ab"},
      {{0xE9, 0x00}, "\xC3\xA9"},                                // é
      {{0x2D, 0x4E}, "\xE4\xB8\xAD"},                            // 中
      {{0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},            // 😀 as a surrogate pair
      {{0x3D, 0xD8, 'A', 0}, "\xEF\xBF\xBD" "A"},                // lone high surrogate
      {{0x00, 0xDE, 'A', 0}, "\xEF\xBF\xBD" "A"},                // lone low surrogate
      {{'A', 0, 'B'}, "A\xEF\xBF\xBD"},                          // odd trailing byte
      {{0x3D, 0xD8}, "\xEF\xBF\xBD"},                            // high surrogate at the end
  };
  // A surrogate pair D83D DE00 combines as ((0xD83D - 0xD800) << 10 | (0xDE00 - 0xDC00)) + 0x10000
  // = 0x1F600. An unpaired surrogate or a trailing odd byte becomes U+FFFD (EF BF BD), and
  // decoding carries on.
  for (auto& c : cases) EXPECT_EQ(utf16le_to_utf8(c.in), c.want);
}

TEST(Paths, CreateFreeNeverReplacesAFile) {
  fs::path dir = fs::temp_directory_path() / u8path("qm_paths_测试");
  fs::remove_all(dir);
  // ensure_dir creates missing parents and does nothing when the folder already exists.
  ensure_dir(dir / "a" / "b");
  ensure_dir(dir / "a" / "b");  // already there
  fs::path want = dir / u8path("foto é.jpg");
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    // create_free never opens an existing file. It tries the wanted name, then inserts " (1)", "
    // (2)" and so on before the extension, and returns the open file together with the name it
    // got.
    auto [f, p] = create_free(want);
    f.write(as_bytes("x"));
    f.close();
    got.push_back(path_utf8(p.filename()));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"foto é.jpg", "foto é (1).jpg", "foto é (2).jpg"}));
  // create_new fails instead of truncating when the name is already taken.
  EXPECT_THROW(OutputFile::create_new(want), std::system_error);
  std::ofstream(dir / "plain") << "x";
  // ensure_dir throws when the path itself, or one of its parents, is a regular file.
  EXPECT_THROW(ensure_dir(dir / "plain"), std::system_error);
  EXPECT_THROW(ensure_dir(dir / "plain" / "sub"), std::system_error);
  fs::remove_all(dir);
}
