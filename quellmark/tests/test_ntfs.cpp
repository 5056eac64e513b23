/*
 * Tests for the NTFS reader, covering boot sector checks, multi-sector fixups, run-list decoding,
 * MFT record and attribute parsing, the volume's record walk and deleted-file scan, nonresident
 * and LZNT1-compressed reads, and path rebuilding. Small builders (MemHandle, Rec, Vol, runs,
 * boot_sector) write byte-exact records and images in memory, so each case sets every offset it
 * depends on. MemHandle counts its reads so tests can check when the volume touches the source.
 * The final suite checks real images against a tab-separated manifest of paths, sizes and SHA-256
 * digests.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "ntfs/ntfs.hpp"
#include "sha256.hpp"
#include "source/paths.hpp"

using namespace quellmark;
using namespace quellmark::ntfs;

namespace {

// ---------------------------------------------------------------------------------------------
// Test doubles and builders

class MemHandle : public ByteHandle {
 public:
  // In-memory ByteHandle. With sized false, seek_end throws, which stands for a source whose size
  // cannot be learned. reads counts read calls and closed records a close, so tests can check
  // laziness and ownership.
  explicit MemHandle(Bytes d, bool sized = true) : d(std::move(d)), sized(sized) {}
  void seek(std::uint64_t p) override { pos = p; }
  std::uint64_t tell() override { return pos; }
  std::uint64_t seek_end() override {
    if (!sized) throw std::runtime_error("no size");
    return pos = d.size();
  }
  // Returns 0 at or past the end, otherwise min(n, remaining). For example, with 100 bytes, pos 90
  // and n 20, it copies 10 bytes and moves pos to 100.
  std::size_t read(void* buf, std::size_t n) override {
    ++reads;
    if (pos >= d.size()) return 0;
    const std::size_t k = std::min<std::uint64_t>(n, d.size() - pos);
    std::memcpy(buf, d.data() + pos, k);
    pos += k;
    return k;
  }
  void close() noexcept override { closed = true; }

  Bytes d;
  bool sized;
  std::uint64_t pos = 0;
  int reads = 0;
  bool closed = false;
};

// Little-endian stores through operator[], so every written byte must already lie inside b.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
void put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// Each char16_t becomes two little-endian bytes, so u"ab" gives 61 00 62 00. Surrogate pairs are
// already two units and pass through unchanged.
Bytes utf16(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(c & 0xFF);
    b.push_back(c >> 8);
  }
  return b;
}

// $FILE_NAME value with a 66-byte fixed part, all zero except the parent reference at 0, the name
// length in UTF-16 units at 64 (cast to 8 bits) and the namespace at 65. The name follows the
// fixed part.
Bytes fname_value(std::uint64_t parent_ref, std::u16string_view name, std::uint8_t ns) {
  Bytes v(66);
  put64(v, 0, parent_ref);
  v[64] = static_cast<std::uint8_t>(name.size());
  v[65] = ns;
  Bytes n = utf16(name);
  v.insert(v.end(), n.begin(), n.end());
  return v;
}

// Rounds up to a multiple of 8, so 13 gives 16 and 16 stays 16.
std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// One MFT record with "FILE", an update sequence array at 48 and attributes from 56 on.
struct Rec {
  // Record bytes; everything not written stays zero, which later steps rely on.
  Bytes b;
  // Offset where the next attribute header goes. After done() it points at the end marker, which
  // damage tests overwrite.
  std::size_t pos;

  // The update sequence holds one check value plus one entry per 512-byte block. For 1024 bytes
  // that is 3 entries, so attributes start at align8(48 + 6) = 56. For 4096 bytes it is 9 entries,
  // so they start at align8(66) = 72. Offset 20 gets the first attribute's offset and 22 the
  // flags.
  explicit Rec(std::uint16_t flags = 0x0001, std::size_t size = 1024)
      : b(size), pos(align8(48 + 2 * (1 + size / 512))) {
    std::memcpy(b.data(), "FILE", 4);
    put16(b, 4, 48);
    put16(b, 6, static_cast<std::uint16_t>(1 + size / 512));
    put16(b, 20, static_cast<std::uint16_t>(pos));
    put16(b, 22, flags);
  }
  // Lays out a 24-byte resident header, then the name, then the value at the next 8-byte boundary.
  // A 17-byte unnamed value gives a value offset of 24 and a length of align8(41) = 48. Byte 8
  // stays 0, marking the attribute resident. The caller keeps the total inside the record.
  Rec& resident(std::uint32_t type, const Bytes& value, std::u16string_view name = u"") {
    const Bytes n = utf16(name);
    const std::size_t voff = align8(24 + n.size());
    const std::size_t len = align8(voff + value.size());
    put32(b, pos, type);
    put32(b, pos + 4, static_cast<std::uint32_t>(len));
    b[pos + 9] = static_cast<std::uint8_t>(name.size());
    put16(b, pos + 10, 24);
    std::copy(n.begin(), n.end(), b.begin() + pos + 24);
    put32(b, pos + 16, static_cast<std::uint32_t>(value.size()));
    put16(b, pos + 20, static_cast<std::uint16_t>(voff));
    std::copy(value.begin(), value.end(), b.begin() + pos + voff);
    pos += len;
    return *this;
  }
  Rec& name(std::uint64_t parent, std::u16string_view n, std::uint8_t ns = 1) {
    return resident(ATTR_FILE_NAME, fname_value(parent, n, ns));
  }
  // Lays out a 64-byte nonresident header with the name at 64 and the run list at the next 8-byte
  // boundary. The +1 leaves at least one zero byte after the runs. Byte 8 = 1 marks it
  // nonresident; flags go at 12, the run offset at 32, the compression unit at 34 and the real
  // size at 48. The starting VCN and other sizes stay zero.
  Rec& nonresident(std::uint32_t type, const Bytes& runs, std::uint64_t real_size, std::uint16_t flags = 0,
                   std::uint8_t cu = 0, std::u16string_view name = u"") {
    const Bytes n = utf16(name);
    const std::size_t roff = align8(64 + n.size());
    const std::size_t len = align8(roff + runs.size() + 1);
    put32(b, pos, type);
    put32(b, pos + 4, static_cast<std::uint32_t>(len));
    b[pos + 8] = 1;
    b[pos + 9] = static_cast<std::uint8_t>(name.size());
    put16(b, pos + 10, 64);
    put16(b, pos + 12, flags);
    std::copy(n.begin(), n.end(), b.begin() + pos + 64);
    put16(b, pos + 32, static_cast<std::uint16_t>(roff));
    b[pos + 34] = cu;
    put64(b, pos + 48, real_size);
    std::copy(runs.begin(), runs.end(), b.begin() + pos + roff);
    pos += len;
    return *this;
  }
  // Ends the chain and protects every 512-byte block with the sequence number, as a driver
  // writes a record.
  Bytes done() {
    // pos is not advanced, so a later write at pos replaces the marker.
    put32(b, pos, ATTR_END);
    const std::size_t entries = b.size() / 512;
    put16(b, 48, 0x0707);
    // Moves each block's last two bytes into the array and stamps 0x0707 there instead.
    // apply_fixup must put them back. The header's count is entries + 1, as the constructor set.
    for (std::size_t i = 0; i < entries; ++i) {
      const std::size_t end = (i + 1) * 512;
      b[50 + 2 * i] = b[end - 2];
      b[51 + 2 * i] = b[end - 1];
      b[end - 2] = b[end - 1] = 0x07;
    }
    return b;
  }
};

// Writes the eight OEM bytes at 3 (oem must supply eight), bytes per sector at 11, sectors per
// cluster at 13, the MFT cluster at 48 and the clusters-per-record byte at 64.
Bytes boot_sector(std::uint16_t bps, std::uint8_t spc, std::uint64_t mft_lcn, std::uint8_t cpr,
                  const char* oem = "NTFS    ") {
  Bytes b(512);
  std::memcpy(b.data() + 3, oem, 8);
  put16(b, 11, bps);
  b[13] = spc;
  put64(b, 48, mft_lcn);
  b[64] = cpr;
  return b;
}

// A run-list field of `width` bytes.
void field(Bytes& out, std::int64_t v, int width) {
  // Keeps the low width bytes of the two's complement value, so -50 in 4 bytes is CE FF FF FF.
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
}
// Runs as (length, absolute lcn or -1 for sparse), encoded with 2-byte lengths and 4-byte offsets.
Bytes runs(std::initializer_list<std::pair<std::uint64_t, std::int64_t>> rs) {
  // Offsets are deltas from the previous allocated run's LCN. {{3,100},{2,-1}} encodes as 42 03 00
  // 64 00 00 00, then 02 02 00, then 00. A header of 0x02 has no offset field, so the run is
  // sparse, and prev stays where it was.
  Bytes out;
  std::int64_t prev = 0;
  for (auto [len, lcn] : rs) {
    if (lcn < 0) {
      out.push_back(0x02);
      field(out, static_cast<std::int64_t>(len), 2);
    } else {
      out.push_back(0x42);
      field(out, static_cast<std::int64_t>(len), 2);
      field(out, lcn - prev, 4);
      prev = lcn;
    }
  }
  out.push_back(0);
  return out;
}

// A volume of 4096-byte clusters (1024-byte records) unless told otherwise; the MFT starts at
// cluster 4 and record 0 describes it with the given runs.
struct Vol {
  // Sector size fixed at 512. Only spc varies, through the constructor.
  std::uint16_t bps = 512;
  std::uint8_t spc = 8;
  std::uint64_t cs() const { return std::uint64_t{bps} * spc; }
  Bytes img;

  // Image of clusters * cs() zero bytes with the boot sector at 0. The MFT cluster is always 4,
  // and the default 0xF6 gives 1024-byte records.
  explicit Vol(std::size_t clusters, std::uint8_t spc = 8, std::uint8_t cpr = 0xF6) : spc(spc) {
    img.assign(clusters * cs(), 0);
    Bytes bs = boot_sector(bps, spc, 4, cpr);
    std::copy(bs.begin(), bs.end(), img.begin());
  }
  // Grows the image when a write reaches past its end, so records can be placed beyond the initial
  // size.
  void put(std::uint64_t off, const Bytes& b) {
    if (img.size() < off + b.size()) img.resize(off + b.size());
    std::copy(b.begin(), b.end(), img.begin() + off);
  }
  void cluster(std::uint64_t lcn, const Bytes& b) { put(lcn * cs(), b); }
  // Record `k` of a stretch of the MFT that starts at lcn.
  void record(std::uint64_t lcn, std::uint64_t k, const Bytes& r) { put(lcn * cs() + k * r.size(), r); }
  // Record 0 named $MFT, with an unnamed nonresident $DATA whose runs describe the MFT. Its real
  // size is 0.
  void mft_self(const Bytes& mft_runs) { record(4, 0, Rec().name(5, u"$MFT").nonresident(ATTR_DATA, mft_runs, 0).done()); }
};

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  // Deterministic bytes that change with both seed and position. The i / 251 term shifts the
  // sequence so equal-looking slices at different offsets differ.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return b;
}

// Copy of n bytes starting at from. The range must lie inside b.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// Returns the NTFSError message. Other exception types propagate. A call that throws nothing
// yields a marker text, so EXPECT_EQ reports the mismatch rather than passing.
std::string msg_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const NTFSError& e) {
    return e.what();
  }
  return "<no NTFSError>";
}


}  // namespace


// ---------------------------------------------------------------------------------------------
// Boot sector

TEST(ReadBoot, RejectsOtherFileSystemsWithTheirOemId) {
  // The expected text shows the OEM field as a Python-style bytes literal with \x escapes. A short
  // sector shows only the bytes present, so the 5-byte sector gives 'NT'.
  struct Case {
    Bytes sector;
    std::string text;
  };
  const std::vector<Case> cases = {
      {boot_sector(512, 8, 4, 0xF6, "EXFAT   "), "Bukan volume NTFS (OEM ID: b'EXFAT   ')"},
      {boot_sector(512, 8, 4, 0xF6, "MSDOS5.0"), "Bukan volume NTFS (OEM ID: b'MSDOS5.0')"},
      {Bytes(512), "Bukan volume NTFS (OEM ID: b'\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00')"},
      {Bytes{}, "Bukan volume NTFS (OEM ID: b'')"},
      {Bytes{0xEB, 0x52, 0x90, 'N', 'T'}, "Bukan volume NTFS (OEM ID: b'NT')"},
      // Both faults: the OEM test comes first.
      {boot_sector(0, 0, 4, 0, "FAT32   "), "Bukan volume NTFS (OEM ID: b'FAT32   ')"},
  };
  for (const Case& c : cases) {
    MemHandle h(c.sector);
    AlignedReader r(h);
    EXPECT_EQ(msg_of([&] { read_boot(r); }), c.text);
  }
}

TEST(ReadBoot, Geometry) {
  struct Case {
    std::uint16_t bps;
    std::uint8_t spc;
    std::uint8_t cpr;
    const char* oem;
    // Each case reads the boot sector through AlignedReader. A record value of 0 means read_boot
    // must throw the parameter error.
    std::uint64_t cluster, record;  // record 0: rejected
  };
  // A positive clusters-per-record byte counts clusters: 0x01 with 4096-byte clusters gives 4096.
  // A negative byte as signed gives 2^-v bytes: 0xF6 (-10) gives 1024, 0xF4 gives 4096 and 0xC1
  // (-63) gives 2^63. Zero, 0xC0, 0x80, and a zero sector size or sector count are rejected.
  const std::vector<Case> cases = {
      {512, 8, 0xF6, "NTFS    ", 4096, 1024},
      {512, 1, 0xF6, "NTFSABCD", 512, 1024},
      {512, 8, 0x01, "NTFS    ", 4096, 4096},
      {4096, 1, 0xF4, "NTFS    ", 4096, 4096},
      {512, 0xF4, 0xF6, "NTFS    ", 512 * 244, 1024},  // a plain count, not an exponent
      {512, 8, 0xC1, "NTFS    ", 4096, std::uint64_t{1} << 63},
      {512, 8, 0x00, "NTFS    ", 0, 0},
      {512, 0, 0xF6, "NTFS    ", 0, 0},
      {0, 8, 0xF6, "NTFS    ", 0, 0},
      {512, 8, 0xC0, "NTFS    ", 0, 0},  // 2^64 bytes per record
      {512, 8, 0x80, "NTFS    ", 0, 0},
  };
  for (const Case& c : cases) {
    // The MFT cluster 0x123456789 needs more than 32 bits, so the 64-bit field must be read whole.
    MemHandle h(boot_sector(c.bps, c.spc, 0x123456789, c.cpr, c.oem));
    AlignedReader r(h);
    if (c.record == 0) {
      EXPECT_EQ(msg_of([&] { read_boot(r); }), "Parameter boot sector tidak valid.") << int(c.cpr);
      continue;
    }
    const BootInfo b = read_boot(r);
    EXPECT_EQ(b.bytes_per_sector, c.bps);
    EXPECT_EQ(b.sectors_per_cluster, c.spc);
    EXPECT_EQ(b.cluster_size, c.cluster);
    EXPECT_EQ(b.record_size, c.record);
    EXPECT_EQ(b.mft_lcn, 0x123456789u);
  }
}

TEST(ReadBoot, ShortSectorFailsAsNtfsError) {
  Bytes b = boot_sector(512, 8, 4, 0xF6);
  // The OEM ID survives in 40 bytes but the MFT cluster at 48 does not. The shortfall must surface
  // as NTFSError rather than some other exception.
  b.resize(40);
  MemHandle h(b);
  AlignedReader r(h);
  EXPECT_THROW(read_boot(r), NTFSError);
}

// ---------------------------------------------------------------------------------------------
// Fixups

TEST(ApplyFixup, ReplacesEveryBlockEndAndLeavesTheInputAlone) {
  // Fills the record with 0xAA, sets the array at 48 with 3 entries, and stores the block-end
  // replacements 0x1211 and 0x2221. The block ends hold 0xAAAA, not the check value 0x0001, yet
  // they are still replaced. apply_fixup works on a copy.
  Bytes r(1024, 0xAA);
  std::memcpy(r.data(), "FILE", 4);
  put16(r, 4, 48);
  put16(r, 6, 3);
  put16(r, 48, 0x0001);
  put16(r, 50, 0x1211);
  put16(r, 52, 0x2221);
  const Bytes before = r;
  auto out = apply_fixup(r, 512);
  ASSERT_TRUE(out);
  EXPECT_EQ(r, before);
  Bytes want = r;
  put16(want, 510, 0x1211);
  put16(want, 1022, 0x2221);
  EXPECT_EQ(*out, want);

  // Lengths 0 and 1 change nothing; 9 entries on a 1024-byte record stop after the second block.
  for (std::uint16_t len : {0, 1}) {
    put16(r, 6, len);
    EXPECT_EQ(*apply_fixup(r, 512), r);
  }
  // The array claims 9 entries, but a 1024-byte record has only 2 blocks. Only offsets 510 and
  // 1022 change, plus the count field written here.
  put16(r, 6, 9);
  out = apply_fixup(r, 512);
  put16(want, 6, 9);
  EXPECT_EQ(*out, want);

  std::memcpy(r.data(), "BAAD", 4);
  // A signature other than FILE, or input shorter than it, gives no result.
  EXPECT_FALSE(apply_fixup(r, 512));
  EXPECT_FALSE(apply_fixup(as_bytes("FIL"), 512));
}

TEST(ApplyFixup, FourKSectorRecordsAreRepairedEvery512Bytes) {
  // The count is 9 for 8 blocks. Even with a 4096-byte sector size, every 512-byte block end gets
  // restored. The saved bytes were zeros, so each restored end reads 0.
  const Bytes raw = Rec(0x0001, 4096).name(5, u"x").done();
  for (std::size_t end = 512; end <= 4096; end += 512) ASSERT_EQ(raw[end - 1], 0x07);
  const auto fixed = apply_fixup(raw, 4096);
  ASSERT_TRUE(fixed);
  for (std::size_t end = 512; end <= 4096; end += 512) EXPECT_EQ((*fixed)[end - 1], 0) << end;
}

TEST(ApplyFixup, ArrayPastTheRecordEndWritesNothingOutside) {
  Bytes r(1024, 0x55);
  std::memcpy(r.data(), "FILE", 4);
  // The check value sits at 1020 and entry 0 at 1022, so block 0's end at 510 gets 0x9988. Entry 1
  // would start at 1024 and is skipped, so 1022 keeps its own bytes.
  put16(r, 4, 1020);  // entry 0 at 1022, entry 1 would lie past the end
  put16(r, 6, 3);
  put16(r, 1022, 0x9988);
  const auto out = apply_fixup(r, 512);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1024u);
  EXPECT_EQ(u16(*out, 510), 0x9988);
  EXPECT_EQ(u16(*out, 1022), 0x9988);
}

// ---------------------------------------------------------------------------------------------
// Run lists

TEST(DecodeRuns, Table) {
  struct Case {
    Bytes in;
    std::uint64_t start;
    RunList want;
  };
  // In the first case, 0x21 means 1 length byte and 2 offset bytes: 24 clusters at 0x0100 = 256.
  // Then 0x11 gives 16 clusters at delta 0xF0 = -16, which is LCN 240. A leading 0 ends the list.
  // A zero-width length (0x20) ends the list. A run whose fields would cross the buffer end is
  // dropped. In the sparse case 0xCE is -50, so 100 - 50 = 50. A zero-length run is kept, and a
  // start past the end gives nothing.
  const std::vector<Case> cases = {
      {{0x21, 0x18, 0x00, 0x01, 0x11, 0x10, 0xF0, 0x00}, 0, {{24, 256}, {16, 240}}},
      {{0x00, 0x21, 0x18, 0x00, 0x01}, 0, {}},
      {{0x01, 0x05}, 0, {{5, std::nullopt}}},
      {{0x20, 0x00, 0x01}, 0, {}},
      // The second run's offset would cross the buffer's end.
      {{0x11, 0x04, 0x20, 0x21, 0x04, 0x00}, 0, {{4, 32}}},
      // Sparse runs leave the current cluster alone; negative offsets go back.
      {{0x11, 0x02, 0x64, 0x01, 0x03, 0x11, 0x01, 0xCE, 0x00}, 0, {{2, 100}, {3, std::nullopt}, {1, 50}}},
      // Start offset, and a list without its end marker running to the buffer's end.
      {{0xFF, 0xFF, 0x11, 0x07, 0x08}, 2, {{7, 8}}},
      {{0x11, 0x00, 0x05, 0x00}, 0, {{0, 5}}},
      // Fields wider than 8 bytes end the list.
      {{0x11, 0x01, 0x02, 0x91, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00}, 0, {{1, 2}}},
      {{0x11, 0x01, 0x02, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x01, 0x00}, 0, {{1, 2}}},
      {{0x11, 0x01, 0x02}, 7, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(decode_runs(cases[i].in, cases[i].start), cases[i].want) << i;
}

TEST(DecodeRuns, StartClusterOverflowEndsTheList) {
  // 0x81 means one length byte and eight offset bytes, taking the LCN to INT64_MAX. The next +1
  // delta would overflow, so decoding stops there.
  Bytes in{0x81, 0x01};
  field(in, INT64_MAX, 8);
  in.insert(in.end(), {0x11, 0x01, 0x01, 0x11, 0x01, 0x01, 0x00});
  const RunList got = decode_runs(in, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lcn, INT64_MAX);
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(ParseRecord, FlagsAndEmptyRecord) {
  // Bit 0 of the flags gives in_use and bit 1 gives is_dir. The last argument is the sector size
  // passed to the fixup.
  const std::vector<std::pair<std::uint16_t, std::pair<bool, bool>>> cases = {
      {0x0000, {false, false}}, {0x0001, {true, false}}, {0x0002, {false, true}}, {0x0003, {true, true}}};
  for (auto [flags, want] : cases) {
    auto e = parse_record(Rec(flags).done(), 42, 512);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->index, 42u);
    EXPECT_EQ(e->in_use, want.first);
    EXPECT_EQ(e->is_dir, want.second);
    EXPECT_FALSE(e->name);
    EXPECT_FALSE(e->parent);
    EXPECT_FALSE(e->has_data);
    EXPECT_FALSE(e->data_attr);
    EXPECT_EQ(e->size, 0u);
  }
  Bytes baad = Rec().done();
  std::memcpy(baad.data(), "BAAD", 4);
  EXPECT_FALSE(parse_record(baad, 1, 512));
}

TEST(ParseRecord, NamespacePreference) {
  struct Case {
    std::vector<std::pair<std::u16string, std::uint8_t>> names;
    std::string want;
  };
  // A Win32 name beats a DOS one, and a POSIX name beats a DOS one. Namespace 3 beats POSIX and
  // DOS. With 1 listed before 3, the 1 is kept. A lone name in an unknown namespace is still
  // taken, and an empty name is still a name.
  const std::vector<Case> cases = {
      {{{u"LAPORA~1.TXT", 2}, {u"laporan tahunan.txt", 1}}, "laporan tahunan.txt"},
      {{{u"win32.txt", 1}, {u"both.txt", 3}}, "win32.txt"},
      {{{u"posix.txt", 0}, {u"DOS.TXT", 2}}, "posix.txt"},
      {{{u"DOS.TXT", 2}, {u"posix.txt", 0}, {u"both.txt", 3}}, "both.txt"},
      {{{u"odd", 7}}, "odd"},
      {{{u"", 1}}, ""},
  };
  for (const Case& c : cases) {
    Rec r;
    for (const auto& [n, ns] : c.names) r.name(9, n, ns);
    auto e = parse_record(r.done(), 1, 512);
    ASSERT_TRUE(e && e->name);
    EXPECT_EQ(*e->name, c.want);
  }
}

TEST(ParseRecord, ParentDropsSequenceAndNamesDecode) {
  // The top 16 bits of the reference hold 0x0005 and are dropped, so parent is 5. The name needs a
  // surrogate pair for the emoji and comes back as UTF-8.
  auto e = parse_record(Rec().name(0x0005000000000005, u"報告 🎉.txt").done(), 1, 512);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->parent, 5u);
  EXPECT_EQ(e->name, "報告 🎉.txt");
  // An unpaired surrogate becomes U+FFFD.
  e = parse_record(Rec().name(7, std::u16string(u"a") + char16_t(0xD800) + u"b").done(), 1, 512);
  EXPECT_EQ(e->name, "a\xEF\xBF\xBD" "b");
  // A $FILE_NAME value shorter than the 66-byte fixed part is refused.
  EXPECT_FALSE(parse_filename_attr(Bytes(65)));
  EXPECT_TRUE(parse_filename_attr(Bytes(66)));
}

TEST(ParseRecord, UnnamedDataAttribute) {
  const Bytes value = pattern(17, 3);
  auto e = parse_record(Rec().name(5, u"a").resident(ATTR_DATA, value).done(), 1, 512);
  ASSERT_TRUE(e && e->data_attr);
  EXPECT_TRUE(e->has_data);
  // size comes from the resident value's length when the data is resident.
  EXPECT_EQ(e->size, 17u);
  EXPECT_EQ(e->data_attr->content, value);
  EXPECT_FALSE(e->data_attr->non_resident);

  // The later unnamed data attribute wins; named streams never count.
  e = parse_record(Rec()
                       .resident(ATTR_DATA, pattern(5, 1))
                       .nonresident(ATTR_DATA, runs({{3, 100}, {2, -1}}), 12000, 0x0001, 4)
                       .resident(ATTR_DATA, pattern(9, 1), u"Zone.Identifier")
                       .done(),
                   1, 512);
  ASSERT_TRUE(e && e->data_attr);
  EXPECT_EQ(e->size, 12000u);
  EXPECT_TRUE(e->data_attr->non_resident);
  EXPECT_TRUE(e->data_attr->compressed());
  EXPECT_EQ(e->data_attr->compression_unit, 4);
  EXPECT_EQ(*e->data_attr->runs, (RunList{{3, 100}, {2, std::nullopt}}));

  e = parse_record(Rec().name(5, u"a").resident(ATTR_DATA, pattern(9, 1), u"alt").done(), 1, 512);
  EXPECT_FALSE(e->has_data);
  EXPECT_FALSE(e->data_attr);
}

// An attribute at the record's last 8 bytes: its header fields would lie past the end.
void tail_attr(Bytes& b, std::size_t chain_at) {
  put32(b, chain_at, 0x40);
  put32(b, chain_at + 4, static_cast<std::uint32_t>(1016 - chain_at));
  put32(b, 1016, ATTR_DATA);
  put32(b, 1020, 8);
}

TEST(ParseAttributes, DamagedChainsEndQuietly) {
  Rec r;
  r.name(5, u"a").resident(0x10, pattern(8, 0));
  // good holds $FILE_NAME and a 0x10 attribute, with r.pos on its end marker. Each case damages a
  // copy at that point. The expected count is what comes before the damage, plus the 0x40
  // attribute where one was added.
  const Bytes good = r.done();
  struct Case {
    std::function<void(Bytes&)> damage;
    std::size_t attrs;
  };
  const std::vector<Case> cases = {
      {[&](Bytes& b) { put32(b, r.pos, 0x80), put32(b, r.pos + 4, 0); }, 2},     // length 0
      {[&](Bytes& b) { put32(b, r.pos, 0x80), put32(b, r.pos + 4, 4096); }, 2},  // crosses the end
      {[&](Bytes& b) { put32(b, 1020, 0x80), put32(b, r.pos, 0x40), put32(b, r.pos + 4, 1020 - r.pos); }, 3},
      {[&](Bytes& b) { tail_attr(b, r.pos); }, 3},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.damage(b);
    std::vector<Attr> got;
    ASSERT_NO_THROW(got = parse_attributes(*apply_fixup(b)));
    EXPECT_EQ(got.size(), c.attrs);
    EXPECT_EQ(got[0].type, ATTR_FILE_NAME);
  }
}

TEST(ParseAttributes, FieldsAndCuts) {
  const auto attrs = parse_attributes(
      *apply_fixup(Rec().name(5, u"n").nonresident(ATTR_DATA, runs({{8, 1000}}), 32768, 0, 0, u"$J").done()));
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].type, ATTR_FILE_NAME);
  EXPECT_EQ(attrs[1].name, "$J");
  EXPECT_EQ(attrs[1].real_size, 32768u);
  EXPECT_EQ(*attrs[1].runs, (RunList{{8, 1000}}));

  // A resident value that claims more than the record holds is cut; real_size stays as stored.
  Rec r;
  r.resident(ATTR_DATA, pattern(16, 0));
  Bytes b = r.done();
  // The first attribute starts at 56 and its value length sits 16 bytes in. The content is cut at
  // the record end: 1024 - 56 - 24 = 944 bytes.
  put32(b, 56 + 16, 5000);
  const auto cut = parse_attributes(*apply_fixup(b));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].real_size, 5000u);
  EXPECT_EQ(cut[0].content.size(), 1024u - 56 - 24);
}

// ---------------------------------------------------------------------------------------------
// Volume

TEST(NtfsVolume, OpeningFailures) {
  // The record at the MFT start carries a bad signature. The next volume has an all-zero record
  // there. The third points the MFT past the image. An empty source fails the OEM test before any
  // MFT read.
  Vol v(64);
  Bytes baad = Rec().done();
  std::memcpy(baad.data(), "BAAD", 4);
  v.record(4, 0, baad);
  MemHandle h(v.img);
  EXPECT_EQ(msg_of([&] { NtfsVolume vol(h); }), "Record $MFT tidak valid.");

  Vol z(64);
  MemHandle hz(z.img);
  EXPECT_EQ(msg_of([&] { NtfsVolume vol(hz); }), "Record $MFT tidak valid.");

  Vol far(8);
  put64(far.img, 48, 1000);  // past the source
  MemHandle hf(far.img);
  EXPECT_EQ(msg_of([&] { NtfsVolume vol(hf); }), "Record $MFT tidak valid.");

  MemHandle he(Bytes{});
  EXPECT_EQ(msg_of([&] { NtfsVolume vol(he); }), "Bukan volume NTFS (OEM ID: b'')");
}

TEST(NtfsVolume, NeverClosesTheHandle) {
  Vol v(64);
  v.mft_self(runs({{1, 4}}));
  MemHandle h(v.img);
  { NtfsVolume vol(h); }
  EXPECT_FALSE(h.closed);
}

// The MFT walk numbers records by their true place in the MFT, across sparse runs and runs
// that cannot be read, so that parent references still find their folders.
TEST(NtfsVolume, RecordNumbersFollowTheMftLayout) {
  struct Case {
    std::uint8_t spc;
    std::vector<std::pair<std::uint64_t, std::int64_t>> layout;  // runs of the MFT
    std::vector<std::uint64_t> want;                              // indices of the 4 named records
  };
  // 4096-byte clusters hold 4 records; 512-byte clusters hold half of one.
  const std::vector<Case> cases = {
      {8, {{1, 4}, {3, -1}, {1, 20}}, {1, 2, 3, 16}},
      {8, {{1, 4}, {2, 900}, {1, 20}}, {1, 2, 3, 12}},         // a run past the source
      {1, {{8, 4}, {4, -1}, {2, 40}}, {1, 2, 3, 6}},           // clusters smaller than records
      {8, {{1, 4}, {1, -1}, {4, 62}, {1, 20}}, {1, 2, 3, 24}},  // a run that reads short
  };
  for (const Case& c : cases) {
    Vol v(64, c.spc);
    Bytes mft_runs;
    {
      Bytes b;
      std::int64_t prev = 0;
      for (auto [len, lcn] : c.layout) {
        b.push_back(lcn < 0 ? 0x02 : 0x42);
        field(b, static_cast<std::int64_t>(len), 2);
        if (lcn >= 0) field(b, lcn - prev, 4), prev = lcn;
      }
      b.push_back(0);
      mft_runs = b;
    }
    v.mft_self(mft_runs);
    for (std::uint64_t k = 1; k < 4; ++k) v.record(4, k, Rec().name(5, u"r").done());
    // "last" goes in the first record of the final run's cluster.
    v.record(c.layout.back().second, 0, Rec().name(5, u"last").done());
    // Cuts the 64-cluster image 1500 bytes into cluster 62, so that run reads short.
    if (c.layout.size() == 4) v.img.resize(62 * v.cs() + 1500);  // cluster 62 is the image's last bytes
    MemHandle h(v.img);
    NtfsVolume vol(h);
    std::vector<std::uint64_t> named;
    auto walk = vol.iter_records();
    while (auto r = walk.next()) {
      // Sparse, unreadable and short stretches still yield full-size records, which keeps the
      // numbering aligned.
      ASSERT_EQ(r->bytes.size(), vol.boot.record_size);
      // Skips the $MFT record itself; records 1-3 carry the name "r".
      if (auto e = parse_record(r->bytes, r->index, 512); e && e->name && *e->name != "$MFT") named.push_back(r->index);
    }
    EXPECT_EQ(named, c.want) << int(c.spc) << " " << c.layout.size();
  }
}

TEST(NtfsVolume, RecordWalkReadsEachPieceWhenItGetsThere) {
  Vol v(64);
  v.mft_self(runs({{1, 4}, {1, 30}}));
  MemHandle h(v.img);
  NtfsVolume vol(h);
  // Captures the reads made while opening, so later counts measure only the walk.
  const int opened = h.reads;
  auto walk = vol.iter_records();
  EXPECT_EQ(h.reads, opened);
  // Records 0-3 come from one read of cluster 4. Record 4 is the first in cluster 30 and costs one
  // more read. The walk ends after 8 records, the two clusters' worth.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(walk.next());
  EXPECT_EQ(h.reads, opened + 1);
  auto r = walk.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index, 4u);
  EXPECT_EQ(h.reads, opened + 2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(walk.next());
  EXPECT_FALSE(walk.next());
}

TEST(NtfsVolume, MftWithoutDataAttributeIsWalkedToTheSourceEnd) {
  Vol v(16);
  // Record 0 has no $DATA, so the volume falls back to one run of 0x100000 clusters from the MFT
  // cluster. The walk stops at the source end.
  v.record(4, 0, Rec().name(5, u"$MFT").done());
  v.record(4, 6, Rec(0x0000).name(5, u"gone.txt").resident(ATTR_DATA, pattern(10, 1)).done());
  v.record(15, 3, Rec(0x0000).name(5, u"far.txt").resident(ATTR_DATA, pattern(10, 2)).done());
  MemHandle h(v.img);
  NtfsVolume vol(h);
  ASSERT_EQ(vol._mft_runs, (RunList{{0x100000, 4}}));
  auto [by_index, deleted] = scan_deleted(vol);
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0]->index, 6u);
  // far.txt is record 3 of cluster 15: (15 - 4) * 4 + 3 = 47. The 16-cluster image lets the walk
  // reach it.
  EXPECT_EQ(deleted[1]->index, (15 - 4) * 4 + 3u);
}

TEST(ScanDeleted, ListsOnlyDeletedFilesWithNameAndData) {
  Vol v(64);
  v.mft_self(runs({{4, 4}}));
  const Bytes d = pattern(20, 9);
  // Record 5 is an in-use directory. Records 1, 7, 10 and 11 are deleted files with a name and
  // unnamed data. Record 2 is in use and 3 is a deleted directory; both stay out of the list but
  // go into by_index. Record 4 has no name, 6 has only a named stream, 8 is zeros and 9 has a bad
  // signature.
  v.record(4, 5, Rec(0x0003).name(5, u".").done());
  v.record(4, 1, Rec(0x0000).name(5, u"hapus.txt").resident(ATTR_DATA, d).done());
  v.record(4, 2, Rec(0x0001).name(5, u"hidup.txt").resident(ATTR_DATA, d).done());
  v.record(4, 3, Rec(0x0002).name(5, u"folder lama").resident(ATTR_DATA, d).done());
  v.record(4, 4, Rec(0x0000).resident(ATTR_DATA, d).done());
  v.record(4, 6, Rec(0x0000).name(5, u"stream.txt").resident(ATTR_DATA, d, u"alt").done());
  v.record(4, 7, Rec(0x0000).name(5, u"kosong.dat").resident(ATTR_DATA, {}).done());
  v.record(4, 8, Bytes(1024, 0));
  Bytes baad = Rec(0x0000).name(5, u"baad.txt").resident(ATTR_DATA, d).done();
  std::memcpy(baad.data(), "BAAD", 4);
  v.record(4, 9, baad);
  // A damaged record in the middle ends only its own attribute walk.
  Rec rb(0x0000);
  rb.name(5, u"rusak.txt").resident(ATTR_DATA, d);
  Bytes broken = rb.done();
  tail_attr(broken, rb.pos);
  v.record(4, 10, broken);
  v.record(4, 11, Rec(0x0000).name(5, u"sesudah.txt").resident(ATTR_DATA, d).done());
  MemHandle h(v.img);
  NtfsVolume vol(h);
  auto [by_index, deleted] = scan_deleted(vol);
  std::vector<std::string> names;
  for (const MftEntry* e : deleted) names.push_back(*e->name);
  // Listed in record order. kosong.dat counts with zero-length data. rusak.txt keeps the name and
  // data parsed before its damaged tail.
  EXPECT_EQ(names, (std::vector<std::string>{"hapus.txt", "kosong.dat", "rusak.txt", "sesudah.txt"}));
  EXPECT_TRUE(by_index.contains(2));
  EXPECT_TRUE(by_index.contains(3));
  EXPECT_FALSE(by_index.contains(4));
  // deleted holds pointers into by_index, not copies.
  EXPECT_EQ(&by_index.at(1), deleted[0]);
  EXPECT_EQ(deleted[1]->size, 0u);
  EXPECT_EQ(vol.recover_data(*deleted[0]), d);
  // Entries that are not listed keep their names and sizes, not their data.
  EXPECT_TRUE(by_index.at(2).has_data);
  EXPECT_EQ(by_index.at(2).size, 20u);
}

TEST(ReadNonresident, RunsAreCutToTheRealSize) {
  Vol v(64);
  v.mft_self(runs({{1, 4}}));
  // Cluster 10 holds a (8192 bytes) and cluster 20 holds b (20480 bytes), 28672 in all. Size 10240
  // stops inside b, 6144 stops inside a, 40960 is capped at the 28672 the runs hold, and 0 gives
  // nothing.
  const Bytes a = pattern(2 * 4096, 1), b = pattern(5 * 4096, 2);
  v.cluster(10, a);
  v.cluster(20, b);
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  MemHandle h(v.img);
  NtfsVolume vol(h);
  Attr at;
  at.non_resident = true;
  at.runs = RunList{{2, 10}, {5, 20}};
  for (std::uint64_t size : {10240u, 6144u, 40960u, 0u}) {
    at.real_size = size;
    EXPECT_EQ(vol.read_nonresident(at), slice(both, 0, std::min<std::size_t>(size, both.size()))) << size;
  }
  // Sparse runs are zeros, handed out piece by piece.
  at.runs = RunList{{40, std::nullopt}, {2, 10}};
  at.real_size = 40 * 4096 + 100;
  std::size_t calls = 0;
  Bytes got;
  vol.read_nonresident(at, [&](ByteView p) {
    ++calls;
    got.insert(got.end(), p.begin(), p.end());
  });
  // More than two pieces shows the 40 sparse clusters are not handed out as one buffer.
  EXPECT_GT(calls, 2u);
  Bytes want(40 * 4096, 0);
  want.insert(want.end(), a.begin(), a.begin() + 100);
  EXPECT_EQ(got, want);
}

TEST(ReadNonresident, NothingOutsideTheVolumeIsRead) {
  Vol v(32);
  v.mft_self(runs({{1, 4}}));
  const Bytes a = pattern(4096, 5);
  v.cluster(10, a);
  v.cluster(31, a);
  MemHandle h(v.img);
  NtfsVolume vol(h);
  struct Case {
    RunList runs;
    std::size_t want;  // bytes of `a` that come back
  };
  // Each case has a valid cluster-10 run first. Once a run starts outside the source, has a
  // negative LCN or overflows the byte position, the output ends there, even if a later run is
  // valid. A run reaching past cluster 31, the last, gives only what the source holds.
  const std::vector<Case> cases = {
      {{{1, 10}, {1, 5000}, {1, 10}}, 4096},       // starts past the source: content ends there
      {{{1, 10}, {1, -3}, {1, 10}}, 4096},         // negative start cluster
      {{{1, 10}, {1, INT64_MAX / 2}}, 4096},       // position overflows
      {{{4, 31}, {1, 10}}, 4096},                  // reaches past the source's end
  };
  for (const Case& c : cases) {
    Attr at;
    at.non_resident = true;
    at.runs = c.runs;
    at.real_size = 4 * 4096;
    EXPECT_EQ(vol.read_nonresident(at), slice(a, 0, c.want));
  }
  Attr big;
  big.non_resident = true;
  big.runs = RunList{{1, 10}};
  // A real size larger than the whole source is refused with NTFSError rather than read.
  big.real_size = v.img.size() + 1;
  EXPECT_THROW(vol.read_nonresident(big), NTFSError);
}

TEST(ReadNonresident, UnknownSourceSizeStillStopsAtTheEnd) {
  Vol v(32);
  v.mft_self(runs({{1, 4}}));
  const Bytes a = pattern(4096, 5);
  v.cluster(31, a);
  // seek_end throws here, so the volume records size 0. Reads still stop when the handle returns
  // short: cluster 31 is read once and the repeat run adds nothing.
  MemHandle h(v.img, false);
  NtfsVolume vol(h);
  EXPECT_EQ(vol._size, 0u);
  Attr at;
  at.non_resident = true;
  at.runs = RunList{{3, 31}, {1, 31}};
  at.real_size = 1u << 30;
  EXPECT_EQ(vol.read_nonresident(at), a);
}

TEST(RecoverData, ResidentNeedsNoReadAndMissingDataGivesNothing) {
  Vol v(16);
  v.mft_self(runs({{1, 4}}));
  MemHandle h(v.img);
  NtfsVolume vol(h);
  auto e = parse_record(Rec(0).name(5, u"r").resident(ATTR_DATA, pattern(300, 4)).done(), 1, 512);
  const int reads = h.reads;
  // Resident content comes from the parsed record, so the read count must not change.
  EXPECT_EQ(vol.recover_data(*e), pattern(300, 4));
  EXPECT_EQ(h.reads, reads);
  // An entry with no data attribute gives an empty result from both the buffered and the streaming
  // form.
  MftEntry none(3);
  EXPECT_FALSE(vol.recover_data(none));
  EXPECT_FALSE(vol.recover_data(none, [](ByteView) {}));
}

// ---------------------------------------------------------------------------------------------
// Compressed content

namespace {
// "abc" then a back-reference of 9 bytes at distance 3: "abcabcabcabc".
const Bytes LZ_CHUNK = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
const Bytes LZ_PLAIN = {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'};
}  // namespace

TEST(Lznt1, Chunks) {
  Bytes out(8192, 0xEE);
  ASSERT_TRUE(_lznt1_decompress(LZ_CHUNK, out));
  EXPECT_EQ(slice(out, 0, 12), LZ_PLAIN);
  // The output started as 0xEE, so bytes past the decoded data are zeroed.
  EXPECT_EQ(out[12], 0);

  // A stored chunk, then a compressed one that starts at the next 4096-byte boundary.
  Bytes in{0xFF, 0x3F};
  const Bytes raw = pattern(4096, 8);
  in.insert(in.end(), raw.begin(), raw.end());
  in.insert(in.end(), LZ_CHUNK.begin(), LZ_CHUNK.end());
  in.insert(in.end(), {0, 0});
  ASSERT_TRUE(_lznt1_decompress(in, out));
  EXPECT_EQ(slice(out, 0, 4096), raw);
  EXPECT_EQ(slice(out, 4096, 12), LZ_PLAIN);

  // The split between offset and length bits moves with the position: 12 length bits at 8
  // bytes in, 4 at 3008 bytes in.
  const Bytes far = {0x0D, 0xB0, 0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x03,
                     0xB5, 0x7B,   // back 8, length 3000
                     0xC0, 0xBB};  // back 3005, length 3
  ASSERT_TRUE(_lznt1_decompress(far, out));
  for (std::size_t i = 0; i < 3008; ++i) ASSERT_EQ(out[i], 'A' + i % 8) << i;
  // The second token copies from 3008 - 3005 = 3, giving "DEF". Byte 3011 is zero fill.
  EXPECT_EQ(slice(out, 3008, 4), (Bytes{'D', 'E', 'F', 0}));
}

TEST(Lznt1, DamagedData) {
  Bytes out(4096);
  const std::vector<Bytes> bad = {
      {0x02, 0xB0, 0x01, 0x00, 0x00},          // back-reference before the chunk's start
      {0x05, 0xB0, 0x08, 'a', 'b', 'c'},       // chunk longer than the data
      {0x04, 0xB0, 0x08, 'a', 'b', 'c', 0x06},  // token cut short
  };
  // Each damaged input returns false rather than throwing or writing past its bytes.
  for (const Bytes& b : bad) EXPECT_FALSE(_lznt1_decompress(b, out));
  Bytes small(6);
  EXPECT_FALSE(_lznt1_decompress(LZ_CHUNK, small));  // output would overflow
}

TEST(ReadNonresident, CompressedUnits) {
  // 512-byte clusters, units of 16 clusters (8192 bytes).
  Vol v(256, 1);
  v.mft_self(runs({{2, 4}}));
  Bytes packed = LZ_CHUNK;
  // The zero padding ends the chunk list right after LZ_CHUNK.
  packed.resize(512);
  v.cluster(40, packed);
  const Bytes plain = pattern(16 * 512, 6);
  v.cluster(60, plain);
  MemHandle h(v.img);
  NtfsVolume vol(h);
  Attr at;
  at.non_resident = true;
  at.flags = ATTR_FLAG_COMPRESSED;
  at.compression_unit = 4;
  // unit 0: compressed; unit 1: all sparse; unit 2: stored plain; unit 3: compressed, cut short.
  at.runs = RunList{{1, 40}, {31, std::nullopt}, {16, 60}, {1, 40}, {15, std::nullopt}};
  at.real_size = 3 * 8192 + 10;
  Bytes want(8192, 0);
  std::copy(LZ_PLAIN.begin(), LZ_PLAIN.end(), want.begin());
  want.resize(2 * 8192, 0);
  want.insert(want.end(), plain.begin(), plain.end());
  want.insert(want.end(), LZ_PLAIN.begin(), LZ_PLAIN.begin() + 10);
  EXPECT_EQ(vol.read_nonresident(at), want);

  // The same runs without the compressed flag are raw clusters.
  at.flags = 0;
  EXPECT_EQ(slice(vol.read_nonresident(at), 0, 512), packed);

  // Damaged compressed data fails the file instead of giving wrong bytes.
  at.flags = ATTR_FLAG_COMPRESSED;
  at.runs = RunList{{1, 60}, {15, std::nullopt}};
  at.real_size = 100;
  // h and vol still see the old image because MemHandle holds its own copy. A new handle is needed
  // to read the damaged cluster.
  v.cluster(60, Bytes{0x02, 0xB0, 0x01, 0x00, 0x00});
  MemHandle h2(v.img);
  NtfsVolume vol2(h2);
  EXPECT_THROW(vol2.read_nonresident(at), NTFSError);
}

// ---------------------------------------------------------------------------------------------
// Path rebuild

namespace {
// Index, name and parent only; every other field keeps MftEntry's defaults.
MftEntry entry(std::uint64_t index, std::string name, std::uint64_t parent) {
  MftEntry e(index);
  e.name = std::move(name);
  e.parent = parent;
  return e;
}
}  // namespace

TEST(NtfsBuildPath, Table) {
  ByIndex by;
  by.insert(entry(30, "A", 5));
  by.insert(entry(31, "B", 30));
  by.insert(entry(40, "loop", 40));
  // A chain of 70 directories, 100 through 169, each a child of the one before and 100 a child of
  // 5.
  for (std::uint64_t i = 100; i < 170; ++i) by.insert(entry(i, "d" + std::to_string(i), i == 100 ? 5 : i - 1));

  // Parent 5 ends the path with no prefix, while an absent parent such as 77 gives "[?]". An entry
  // without a parent yields just its name.
  EXPECT_EQ(ntfs_build_path(entry(1, "f.txt", 5), by), "f.txt");
  EXPECT_EQ(ntfs_build_path(entry(1, "f.txt", 30), by), "A\\f.txt");
  EXPECT_EQ(ntfs_build_path(entry(1, "f.txt", 31), by), "A\\B\\f.txt");
  EXPECT_EQ(ntfs_build_path(entry(1, "f.txt", 77), by), "[?]\\f.txt");
  MftEntry no_parent(1);
  no_parent.name = "x";
  EXPECT_EQ(ntfs_build_path(no_parent, by), "x");

  std::string want;
  for (std::uint64_t i = 106; i < 170; ++i) want += "d" + std::to_string(i) + "\\";
  // Only the 64 nearest folders, 106 through 169, are kept. The same limit stops the self-loop at
  // 40 after 64 steps.
  EXPECT_EQ(ntfs_build_path(entry(1, "f.txt", 169), by), want + "f.txt");

  want.clear();
  for (int i = 0; i < 64; ++i) want += "loop\\";
  EXPECT_EQ(ntfs_build_path(entry(1, "f.txt", 40), by), want + "f.txt");
}

TEST(ByIndex, KeepsOrderAndReplaces) {
  ByIndex by;
  by.insert(entry(9, "c", 5));
  by.insert(entry(2, "a", 5));
  by.insert(entry(5, "b", 5));
  by.insert(entry(5, "B", 5));
  std::vector<std::string> names;
  for (const MftEntry& e : by) names.push_back(*e.name);
  // Iteration is in ascending index order. A second insert with index 5 replaces "b" with "B".
  EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "c"}));
  EXPECT_EQ(by.find(4), nullptr);
  EXPECT_THROW(by.at(4), std::out_of_range);
}

// ---------------------------------------------------------------------------------------------
// Real volumes made by mkntfs and ntfs-3g (see data/ntfs/make_images.sh)

namespace {
struct Truth {
  std::uint64_t size;
  std::string sha;
  bool recoverable;
};

// Skips the header line. Only rows with exactly five tab-separated fields whose first field names
// this image are kept, mapping path to size, digest and whether the fifth field is "yes".
std::map<std::string, Truth> manifest(const std::string& image) {
  std::ifstream in(u8path(std::string(QM_TEST_DATA) + "/ntfs/manifest.tsv"));
  std::map<std::string, Truth> out;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    if (f.size() == 5 && f[0] == image) out[f[1]] = {std::stoull(f[2]), f[3], f[4] == "yes"};
  }
  return out;
}
}  // namespace

class RealImage : public ::testing::TestWithParam<const char*> {};

TEST_P(RealImage, DeletedFilesArePathsSizesAndBytesOfTheGroundTruth) {
  const std::string name = GetParam();
  const auto truth = manifest(name);
  // A manifest with fewer than 10 rows for the image most likely means it was not read.
  ASSERT_GE(truth.size(), 10u);
  SourceFile src(std::string(QM_FIXTURES) + "/" + name + ".img");
  NtfsVolume vol(src);
  auto [by_index, deleted] = scan_deleted(vol);

  std::set<std::string> listed;
  for (const MftEntry* e : deleted) {
    const std::string path = ntfs_build_path(*e, by_index);
    SCOPED_TRACE(path);
    // A duplicate path would hide one file behind another, so each listed path must be new.
    ASSERT_TRUE(listed.insert(path).second);
    auto it = truth.find(path);
    ASSERT_NE(it, truth.end());
    EXPECT_EQ(e->size, it->second.size);
    qmtest::Sha256 sha;
    std::uint64_t n = 0;
    // The streamed byte count must equal the size even where the content is not recoverable. The
    // digest is checked only where the manifest marks it recoverable.
    ASSERT_TRUE(vol.recover_data(*e, [&](ByteView p) {
      sha.update(p);
      n += p.size();
    }));
    EXPECT_EQ(n, it->second.size);
    if (it->second.recoverable) {
      EXPECT_EQ(sha.hex(), it->second.sha);
    }
  }
  std::set<std::string> want;
  for (const auto& [path, t] : truth) want.insert(path);
  // Every manifest path must be listed, and nothing else.
  EXPECT_EQ(listed, want);
  // Closed here because NtfsVolume never closes the handle it reads.
  src.close();
}

INSTANTIATE_TEST_SUITE_P(Ntfs, RealImage, ::testing::Values("ntfs_c4k", "ntfs_c512", "ntfs_4kn"));

TEST(RealImage, FourKSectorGeometry) {
  // A 4096-byte sector image, which also has 4096-byte records.
  SourceFile src(std::string(QM_FIXTURES) + "/ntfs_4kn.img");
  NtfsVolume vol(src);
  EXPECT_EQ(vol.boot.bytes_per_sector, 4096u);
  EXPECT_EQ(vol.boot.record_size, 4096u);
}
