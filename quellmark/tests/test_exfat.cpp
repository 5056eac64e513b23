/*
 * Tests the exFAT reader: boot sector checks, FAT lookups, cluster chains, reading file content,
 * parsing directory entry sets and the recursive scan that lists deleted entries. TestVolume
 * builds small volumes in memory over a MemHandle, with a boot sector, the FAT at sector 1 and the
 * cluster heap after it, while the slot builders write file, stream and name slots. The last group
 * opens fixture images and checks the scan and read results against tab-separated manifests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "exfat/exfat.hpp"
#include "source/bytes.hpp"
#include "source/handle.hpp"
#include "sha256.hpp"

using namespace quellmark;
using namespace quellmark::exfat;

namespace {

// An in-memory source that remembers the furthest byte any request reached.
struct MemHandle : ByteHandle {
  Bytes data;
  std::uint64_t pos = 0;
  // The highest position any read reached, used to prove that reads stay inside the heap.
  std::uint64_t furthest = 0;
  bool closed = false;

  explicit MemHandle(Bytes d = {}) : data(std::move(d)) {}
  void seek(std::uint64_t p) override { pos = p; }
  std::uint64_t tell() override { return pos; }
  // Moves the position to the end, as a seek would, and returns the size.
  std::uint64_t seek_end() override { return pos = data.size(); }
  std::size_t read(void* buf, std::size_t n) override {
    if (pos >= data.size()) return 0;
    // Reads stop at the end of data, so a short count marks the end of the source.
    const std::size_t k = std::min<std::uint64_t>(n, data.size() - pos);
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    furthest = std::max(furthest, pos);
    return k;
  }
  // Only records the call, so a test can check that the volume leaves a handle it was given open.
  void close() noexcept override { closed = true; }
};

// Builds a 512-byte sector with the file system name at offset 3 and little-endian fields: FAT
// offset at 80, heap offset at 88, cluster count at 92, root cluster at 96, with the sector and
// cluster shifts at 108 and 109. Sizes are 1 << shift, so the defaults give 512-byte sectors and
// one sector per cluster.
Bytes boot_sector(const char* fs_name = "EXFAT   ", std::uint32_t fat_off = 1, std::uint32_t heap_off = 8,
                  std::uint32_t clusters = 16, std::uint32_t root = 2, std::uint8_t sshift = 9,
                  std::uint8_t cshift = 0) {
  Bytes b(512, 0);
  std::memcpy(b.data() + 3, fs_name, 8);
  auto put32 = [&](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(80, fat_off);
  put32(88, heap_off);
  put32(92, clusters);
  put32(96, root);
  b[108] = sshift;
  b[109] = cshift;
  return b;
}

// Writes v little-endian over width bytes; those bytes must already exist in b.
void put_le(Bytes& b, std::size_t off, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A small volume in memory: 512-byte sectors, the FAT at sector 1, the heap right after it.
struct TestVolume {
  std::uint32_t clusters;
  std::uint64_t cs;
  std::uint32_t heap_sector;
  MemHandle h;

  explicit TestVolume(std::uint32_t clusters, std::uint8_t cshift = 0, std::uint32_t root = 2,
                      std::uint64_t tail = 0)
      : clusters(clusters), cs(512u << cshift) {
    // Each FAT entry takes 4 bytes and entries 0 and 1 come before cluster 2, so 16 clusters need
    // 72 bytes, which round up to one sector; the heap then starts at sector 2.
    const std::uint64_t fat_bytes = (std::uint64_t{clusters} + 2) * 4;
    heap_sector = static_cast<std::uint32_t>(1 + (fat_bytes + 511) / 512);
    h.data = boot_sector("EXFAT   ", 1, heap_sector, clusters, root, 9, cshift);
    // tail adds bytes after the heap that belong to no cluster.
    h.data.resize(heap_sector * 512 + clusters * cs + tail, 0);
  }
  // The entry for cluster c sits at byte 512 + 4c, because the FAT starts at sector 1.
  void fat(std::uint64_t c, std::uint32_t v) { put_le(h.data, 512 + 4 * c, v, 4); }
  void chain(std::initializer_list<std::uint32_t> cs_) {
    std::vector<std::uint32_t> v(cs_);
    // Links each cluster to the next and ends the last with FAT_END; chain({2}) just marks cluster
    // 2 as a one-cluster chain.
    for (std::size_t i = 0; i < v.size(); ++i) fat(v[i], i + 1 < v.size() ? v[i + 1] : FAT_END);
  }
  // Heap clusters are numbered from 2, so cluster 2 sits at the start of the heap.
  std::uint64_t off(std::uint64_t c) const { return heap_sector * 512 + (c - 2) * cs; }
  void write(std::uint64_t c, ByteView bytes, std::uint64_t at = 0) {
    std::copy(bytes.begin(), bytes.end(), h.data.begin() + static_cast<std::ptrdiff_t>(off(c) + at));
  }
  // Fills each cluster with its own number so reads can be told apart.
  void stamp(std::uint64_t first, std::uint64_t last) {
    // Each byte holds the cluster number cut to 8 bits.
    for (std::uint64_t c = first; c <= last; ++c) std::fill_n(h.data.begin() + off(c), cs, std::uint8_t(c));
  }
};

// Directory slots.
Bytes file_slot(std::uint8_t type, std::uint8_t secondary, std::uint16_t attrs = 0) {
  // Byte 0 holds the slot type, byte 1 the secondary count and bytes 4 and 5 the attributes.
  Bytes s(32, 0);
  s[0] = type;
  s[1] = secondary;
  put_le(s, 4, attrs, 2);
  return s;
}
Bytes stream_slot(std::uint8_t type, std::uint8_t flags, std::uint8_t name_len, std::uint32_t first,
                  std::uint64_t size) {
  // The stream slot keeps flags at 1, the name length in characters at 3, the first cluster at 20
  // and the data size at 24.
  Bytes s(32, 0);
  s[0] = type;
  s[1] = flags;
  s[3] = name_len;
  put_le(s, 20, first, 4);
  put_le(s, 24, size, 8);
  return s;
}
Bytes name_slot(std::uint8_t type, std::u16string_view part) {
  Bytes s(32, 0);
  s[0] = type;
  // At most 15 UTF-16 units fit in a slot, starting at byte 2; any more are cut.
  for (std::size_t i = 0; i < part.size() && i < 15; ++i) put_le(s, 2 + 2 * i, part[i], 2);
  return s;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A whole entry set as a driver writes it.
Bytes entry_set(std::u16string name, std::uint32_t first, std::uint64_t size, bool dir = false,
                bool deleted = false, std::uint8_t flags = 0x03) {
  // Bit 0x80 of each type byte marks a slot in use; a deleted set has it cleared on every slot.
  const std::uint8_t in_use = deleted ? 0 : 0x80;
  // Rounds up, so 20 characters need two name slots.
  const std::size_t name_slots = (name.size() + 14) / 15;
  // The secondary count covers the stream slot plus the name slots; attribute 0x10 marks a folder
  // and 0x20 a file, and the default flags 0x03 are read as no FAT chain.
  Bytes out = cat({file_slot(0x05 | in_use, static_cast<std::uint8_t>(1 + name_slots), dir ? 0x10 : 0x20),
                   stream_slot(0x40 | in_use, flags, static_cast<std::uint8_t>(name.size()), first, size)});
  for (std::size_t i = 0; i < name_slots; ++i) {
    const Bytes s = name_slot(0x41 | in_use, std::u16string_view(name).substr(i * 15, 15));
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

EntryList parse(ByteView blob, const std::string& path = "") {
  EntryList out;
  // Calls the static blob parser directly, without reading any clusters.
  ExfatVolume::_parse_dir_blob(blob, path, out);
  return out;
}

std::string error_text(const Bytes& sector) {
  try {
    // Constructing ExfatBoot performs the check; the text of the ExfatError it throws is returned.
    ExfatBoot b(sector);
  } catch (const ExfatError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

// ---- boot sector and geometry ----

TEST(ExfatBoot, ForeignFileSystemNamesAreRejectedWithTheirBytes) {
  struct Case {
    Bytes sector;
    std::string text;
  } cases[] = {
      {boot_sector("NTFS    "), "Bukan volume exFAT (FS name: b'NTFS    ')"},
      {boot_sector("MSDOS5.0"), "Bukan volume exFAT (FS name: b'MSDOS5.0')"},
      {boot_sector("exfat   "), "Bukan volume exFAT (FS name: b'exfat   ')"},
      {Bytes(512, 0), "Bukan volume exFAT (FS name: b'\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00')"},
      {Bytes{0xEB, 0x76, 0x90, 'E', 'X'}, "Bukan volume exFAT (FS name: b'EX')"},
      {Bytes{}, "Bukan volume exFAT (FS name: b'')"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.sector), c.text);
}

TEST(ExfatBoot, ReadsGeometryFromTheShiftBytes) {
  // Shifts 9 and 3 give 512-byte sectors and 8 sectors, that is 4096 bytes, per cluster.
  const ExfatBoot b(boot_sector("EXFAT   ", 128, 2048, 1000, 5, 9, 3));
  EXPECT_EQ(b.fat_offset, 128u);
  EXPECT_EQ(b.heap_offset, 2048u);
  EXPECT_EQ(b.cluster_count, 1000u);
  EXPECT_EQ(b.root_cluster, 5u);
  EXPECT_EQ(b.sector_size, 512u);
  EXPECT_EQ(b.sectors_per_cluster, 8u);
  EXPECT_EQ(b.cluster_size, 4096u);

  MemHandle h(boot_sector("EXFAT   ", 128, 2048, 1000, 5, 9, 3));
  ExfatVolume v(h);
  // A heap offset of 2048 sectors times 512 bytes is 1048576, the start of cluster 2.
  EXPECT_EQ(v.cluster_offset(2), 1048576u);
  EXPECT_EQ(v.cluster_offset(3), 1048576u + 4096u);
  // Building a volume from a handle leaves the handle open.
  EXPECT_FALSE(h.closed);
}

TEST(ExfatBoot, ShiftsOutsideExfatLimitsAreInvalidParameters) {
  struct Case {
    std::uint8_t sshift, cshift;
    bool ok;
  } cases[] = {
      {9, 0, true},    {12, 0, true},    {9, 16, true},   {12, 13, true},  // 512 B .. 32 MiB clusters
      {8, 0, false},   {13, 0, false},   {9, 17, false},  {12, 14, false},
      {0, 0, false},   {64, 0, false},   {255, 255, false}, {9, 200, false},
  };
  // Sector shifts 9 to 12 pass, and so does any cluster shift whose sum with the sector shift
  // stays at or below 25; 9+16 and 12+13 are the upper edges, and 26 fails.
  for (const auto& c : cases) {
    const std::string text = error_text(boot_sector("EXFAT   ", 1, 8, 16, 2, c.sshift, c.cshift));
    if (c.ok)
      EXPECT_EQ(text, "(no error)") << int(c.sshift) << "," << int(c.cshift);
    else
      EXPECT_EQ(text, "Parameter boot sector tidak valid.") << int(c.sshift) << "," << int(c.cshift);
  }
}

TEST(ExfatBoot, SectorTooShortForItsFieldsFailsWhenOpened) {
  Bytes s = boot_sector();
  // 109 bytes end just before the cluster shift at offset 109, while 110 is the shortest sector
  // that holds it.
  s.resize(109);
  EXPECT_EQ(error_text(s), "Boot sector exFAT terlalu pendek.");
  MemHandle h(s);
  // The volume constructor fails the same way.
  EXPECT_THROW(ExfatVolume v(h), ExfatError);
  s = boot_sector();
  s.resize(110);
  EXPECT_EQ(error_text(s), "(no error)");
}

// ---- FAT and cluster chains ----

TEST(ExfatVolume, FatNextReadsTheEntryOrEndsPastTheSource) {
  TestVolume t(16);
  t.fat(5, 9);
  t.fat(6, 0xFFFFFFF7);
  ExfatVolume v(t.h);
  EXPECT_EQ(v.fat_next(5), 9u);
  EXPECT_EQ(v.fat_next(6), 0xFFFFFFF7u);
  // Cluster 7 is left at zero and returned as it is.
  EXPECT_EQ(v.fat_next(7), 0u);
  // Entry 100000 would lie at byte 512 + 400000, past this small volume, and reads as an end
  // marker instead of failing.
  EXPECT_EQ(v.fat_next(100000), FAT_END);  // entry lies past the end of the source
}

TEST(ExfatVolume, ClusterChainFollowsTheSpecifiedRules) {
  using V = std::vector<std::uint64_t>;
  struct Case {
    const char* what;
    std::uint32_t clusters;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fat;
    std::uint64_t first;
    bool contiguous;
    std::uint64_t needed;
    V want;
  } cases[] = {
      {"first cluster 1", 200, {}, 1, true, 3, {}},
      {"first cluster 0, FAT", 200, {}, 0, false, 3, {}},
      {"contiguous", 200, {{100, 0}}, 100, true, 3, {100, 101, 102}},
      {"contiguous, none needed", 200, {}, 100, true, 0, {}},
      {"chain ends early", 200, {{100, 101}, {101, FAT_END}}, 100, false, 5, {100, 101}},
      {"chain cut at needed", 200, {{100, 150}, {150, 120}, {120, 121}, {121, FAT_END}}, 100, false, 3, {100, 150, 120}},
      {"link beyond the heap", 5, {{5, 7}}, 5, false, 4, {5}},
      {"link to the last heap cluster", 5, {{5, 6}, {6, FAT_END}}, 5, false, 4, {5, 6}},
      {"self loop repeats", 200, {{100, 100}}, 100, false, 3, {100, 100, 100}},
      {"free entry ends", 200, {{100, 0}}, 100, false, 3, {100}},
      {"entry 1 ends", 200, {{100, 1}}, 100, false, 3, {100}},
      {"bad-cluster mark ends", 200, {{100, 0xFFFFFFF7}}, 100, false, 3, {100}},
      {"none needed holds at most two", 200, {{100, 101}, {101, 102}, {102, 103}}, 100, false, 0, {100, 101}},
  };
  // Each case gives the first cluster, whether the file is contiguous and how many clusters are
  // needed. A contiguous run ignores the FAT. A FAT walk stops at a free entry, at 1, at the
  // bad-cluster mark, at a link outside the heap (5 clusters give a heap of 2 to 6) or once enough
  // clusters are gathered, but a self-loop repeats until the count is met. With needed 0 it
  // returns at most two clusters.
  for (const auto& c : cases) {
    TestVolume t(c.clusters);
    for (auto [from, to] : c.fat) t.fat(from, to);
    ExfatVolume v(t.h);
    EXPECT_EQ(v.cluster_chain(c.first, c.contiguous, c.needed), c.want) << c.what;
  }
}

TEST(ExfatVolume, DirClustersStopAtLoopsDamageAndTheLimit) {
  using V = std::vector<std::uint64_t>;
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fat;
    std::uint64_t first;
    V want;
  } cases[] = {
      {"chain", {{5, 9}, {9, 6}, {6, FAT_END}}, 5, {5, 9, 6}},
      {"loop back", {{5, 6}, {6, 5}}, 5, {5, 6}},
      {"link to itself", {{5, 5}}, 5, {5}},
      {"free entry", {{5, 0}}, 5, {5}},
      {"beyond the heap", {{5, 18}}, 5, {5}},  // 16 clusters: heap is 2..17
      {"first 0", {}, 0, {}},
      {"first 1", {}, 1, {}},
      {"first reserved", {}, 0xFFFFFFF7, {}},
      {"first outside the heap", {}, 18, {}},
  };
  for (const auto& c : cases) {
    TestVolume t(16);
    for (auto [from, to] : c.fat) t.fat(from, to);
    ExfatVolume v(t.h);
    // Unlike cluster_chain, a directory chain stops at a cluster it has already visited, so a loop
    // ends after one pass.
    EXPECT_EQ(v._dir_clusters(c.first), c.want) << c.what;
  }
}

TEST(ExfatVolume, DirClustersGiveAtMost8192) {
  TestVolume t(9000);
  // A single chain from 2 to 9001 exceeds the 8192-cluster cap; the second argument sets a lower
  // cap.
  for (std::uint32_t c = 2; c < 9001; ++c) t.fat(c, c + 1);
  t.fat(9001, FAT_END);
  ExfatVolume v(t.h);
  const auto list = v._dir_clusters(2);
  ASSERT_EQ(list.size(), 8192u);
  EXPECT_EQ(list.front(), 2u);
  EXPECT_EQ(list.back(), 8193u);
  EXPECT_EQ(v._dir_clusters(2, 10).size(), 10u);
}

// ---- file content ----

TEST(ExfatVolume, ReadDataFollowsContiguityChainAndDeletion) {
  TestVolume t(64);
  t.stamp(2, 65);
  // Clusters 50, 20 and 33 are chained while 50, 51 and 52 lie in a run, so each read path
  // produces a different byte pattern.
  t.chain({50, 20, 33});  // the FAT says something else than a contiguous run
  ExfatVolume v(t.h);
  const std::uint64_t cs = t.cs;
  auto expect_clusters = [&](const Bytes& got, std::vector<std::uint8_t> clusters, std::uint64_t size,
                             const char* what) {
    Bytes want;
    for (auto c : clusters) want.insert(want.end(), cs, c);
    // Expected content is the clusters' bytes cut to the entry size, or shorter if the chain runs
    // out first.
    want.resize(std::min<std::uint64_t>(size, want.size()));
    EXPECT_EQ(got, want) << what;
  };
  ExfatEntry e;
  e.first_cluster = 50;
  // Two and a half clusters, so three clusters are read and the last half is cut.
  e.size = cs * 5 / 2;

  e.deleted = true;
  expect_clusters(v.read_data(e), {50, 51, 52}, e.size, "deleted: contiguous whatever the FAT holds");
  e.deleted = false;
  expect_clusters(v.read_data(e), {50, 20, 33}, e.size, "live: along the FAT");
  e.no_fat_chain = true;
  expect_clusters(v.read_data(e), {50, 51, 52}, e.size, "live, no FAT chain");
  e.no_fat_chain = false;
  e.size = cs * 5;
  expect_clusters(v.read_data(e), {50, 20, 33}, 3 * cs, "chain ends early: shorter content");

  // Clusters 0 and 1 are not heap clusters, so nothing is read.
  for (std::uint32_t first : {0u, 1u}) {
    e.first_cluster = first;
    EXPECT_TRUE(v.read_data(e).empty()) << first;
  }
  e.first_cluster = 50;
  e.size = 0;
  EXPECT_TRUE(v.read_data(e).empty());
}

TEST(ExfatVolume, ReadDataNeverReadsPastTheClusterHeap) {
  // 16 clusters (heap 2..17) and then bytes that belong to no cluster.
  TestVolume t(16, 0, 2, 4096);
  t.stamp(2, 17);
  std::fill(t.h.data.end() - 4096, t.h.data.end(), 0xEE);
  // Cluster 18 is the first one past the heap of 2 to 17.
  const std::uint64_t heap_end = t.off(18);
  ExfatVolume v(t.h);
  ExfatEntry e;
  e.deleted = true;
  e.first_cluster = 15;
  e.size = 1ull << 40;  // far beyond the heap
  const Bytes got = v.read_data(e);
  // From cluster 15 only 15, 16 and 17 remain, so three clusters come back despite the huge size.
  EXPECT_EQ(got.size(), 3 * t.cs);
  EXPECT_EQ(std::count(got.begin(), got.end(), 0xEE), 0);
  // No read reached the 0xEE bytes after the heap.
  EXPECT_LE(t.h.furthest, heap_end);

  e.first_cluster = 18;  // starts outside the heap
  EXPECT_TRUE(v.read_data(e).empty());

  // A looping chain cannot make a live file longer than the heap.
  t.fat(5, 5);
  e.deleted = false;
  e.first_cluster = 5;
  // The loop repeats cluster 5 but stops at 16 clusters, the size of the whole heap.
  EXPECT_EQ(v.read_data(e).size(), 16 * t.cs);
}

TEST(ExfatVolume, ReadDataStreamsLargeFilesInBoundedPieces) {
  TestVolume t(5000, 3);  // 4 KiB clusters, about 20 MiB of heap
  // Each cluster's first 8 bytes hold its number, so the callback can check the order.
  for (std::uint64_t c = 2; c < 5002; ++c) put_le(t.h.data, t.off(c), c, 8);
  ExfatVolume v(t.h);
  ExfatEntry e;
  e.deleted = true;
  e.first_cluster = 2;
  e.size = 4500 * t.cs + 100;
  std::uint64_t total = 0, pieces = 0, biggest = 0, next_cluster = 2;
  bool ordered = true;
  v.read_data(e, [&](ByteView p) {
    ++pieces;
    biggest = std::max<std::uint64_t>(biggest, p.size());
    // at starts at the first cluster boundary inside this piece; with 100 bytes of a 4096-byte
    // cluster already seen, it is 3996.
    for (std::uint64_t at = (t.cs - total % t.cs) % t.cs; at + 8 <= p.size(); at += t.cs)
      ordered &= u64(p, at) == next_cluster++;
    total += p.size();
  });
  EXPECT_EQ(total, e.size);
  EXPECT_TRUE(ordered);
  EXPECT_GT(pieces, 1u);
  // No piece exceeds 4 MiB, so a large file is never held in memory whole.
  EXPECT_LE(biggest, 4u * 1048576u);
}

// ---- directory entry sets ----

TEST(ExfatDir, ParsesADeletedSetAfterTheEndMarker) {
  // A zero slot comes first, and the set after it has every in-use bit cleared, yet the parser
  // still reads it and reports it as deleted.
  const Bytes blob = cat({Bytes(32, 0), file_slot(0x05, 2), stream_slot(0x40, 0x03, 5, 77, 12345),
                          name_slot(0x41, u"a.jpg")});
  const EntryList got = parse(blob, "A\\B");
  ASSERT_EQ(got.size(), 1u);
  const ExfatEntry& e = *got[0];
  EXPECT_EQ(e.name, "a.jpg");
  EXPECT_EQ(e.parent, "A\\B");
  EXPECT_TRUE(e.deleted);
  EXPECT_FALSE(e.is_dir);
  // Stream flags 0x03 are read as no FAT chain, while the 0x01 in the next test is not.
  EXPECT_TRUE(e.no_fat_chain);
  EXPECT_EQ(e.first_cluster, 77u);
  EXPECT_EQ(e.size, 12345u);
}

TEST(ExfatDir, OnlyTheFileSlotDecidesDeletionAndAttributesGiveFolders) {
  // The first set has a live file slot over a deleted stream and name slot, and the second the
  // reverse; only the file slot decides which set counts as deleted.
  const Bytes blob = cat({file_slot(0x85, 2, 0x10), stream_slot(0x40, 0x01, 1, 9, 4096), name_slot(0x41, u"d"),
                          file_slot(0x05, 2, 0x20), stream_slot(0xC0, 0x00, 1, 10, 1), name_slot(0xC1, u"f")});
  const EntryList got = parse(blob);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0]->is_dir);
  EXPECT_FALSE(got[0]->deleted);
  EXPECT_FALSE(got[0]->no_fat_chain);
  EXPECT_FALSE(got[1]->is_dir);
  EXPECT_TRUE(got[1]->deleted);
}

TEST(ExfatDir, MalformedSetsArePassedOverSlotBySlot) {
  const Bytes good = entry_set(u"ok.txt", 40, 10);
  struct Case {
    const char* what;
    Bytes blob;
    std::vector<std::string> names;
  } cases[] = {
      {"all zero", Bytes(4096, 0), {}},
      {"secondary count 1, then a stray stream slot",
       cat({file_slot(0x85, 1), stream_slot(0xC0, 0, 2, 5, 5), name_slot(0xC1, u"xx"), good}), {"ok.txt"}},
      {"file slot followed by a name slot",
       cat({file_slot(0x85, 2), name_slot(0xC1, u"xx"), stream_slot(0xC0, 0, 2, 5, 5), good}), {"ok.txt"}},
      {"set running past the end: its slots are examined alone",
       cat({file_slot(0x85, 5), good}), {"ok.txt"}},
      {"other kinds are passed over",
       cat({Bytes{0x81}, Bytes(31, 0), Bytes{0x82}, Bytes(31, 0), Bytes{0x83}, Bytes(31, 0), Bytes{0xE0}, Bytes(31, 0),
            Bytes{0xA0}, Bytes(31, 0), good}),
       {"ok.txt"}},
      {"secondary count 5 swallows the next set's file slot",
       cat({file_slot(0x85, 5), stream_slot(0xC0, 0, 2, 5, 5), name_slot(0xC1, u"xx"), good, good}),
       {"xx", "ok.txt"}},
      {"trailing partial slot", cat({good, Bytes(31, 0x85)}), {"ok.txt"}},
  };
  // A bad set makes the parser move one slot forward and try again, so good sets after damage are
  // still found. A file slot with secondary count 5 takes in the next set's file slot, leaving one
  // good set unlisted.
  for (const auto& c : cases) {
    std::vector<std::string> names;
    // An entry with no name shows as (none).
    for (const auto& e : parse(c.blob)) names.push_back(e->name.value_or("(none)"));
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST(ExfatDir, NamesAreTakenAcrossSlots) {
  const std::u16string twenty = u"abcdefghijklmnopqrst";
  struct Case {
    const char* what;
    Bytes blob;
    std::string name;
  } cases[] = {
      {"20 characters over two slots",
       cat({file_slot(0x85, 3), stream_slot(0xC0, 0, 20, 5, 5), name_slot(0xC1, twenty.substr(0, 15)),
            name_slot(0xC1, twenty.substr(15))}),
       "abcdefghijklmnopqrst"},
      {"vendor slot before the name",
       cat({file_slot(0x85, 3), stream_slot(0xC0, 0, 3, 5, 5), file_slot(0xE0, 0), name_slot(0xC1, u"abc")}), "abc"},
      {"name length 0", cat({file_slot(0x85, 2), stream_slot(0xC0, 0, 0, 5, 5), name_slot(0xC1, u"abc")}), ""},
      {"no name slots", cat({file_slot(0x85, 2), stream_slot(0xC0, 0, 3, 5, 5), file_slot(0xE1, 0)}), ""},
      {"longer than the slots hold",
       cat({file_slot(0x85, 2), stream_slot(0xC0, 0, 40, 5, 5), name_slot(0xC1, twenty.substr(0, 15))}),
       "abcdefghijklmno"},
      {"Indonesian, CJK and an emoji", entry_set(u"Laporan 東京 🎉 akhir tahun anggaran.txt", 5, 5),
       "Laporan 東京 🎉 akhir tahun anggaran.txt"},
      // A surrogate pair split by a slot boundary decodes per slot: two replacement characters.
      {"split surrogate pair", entry_set(u"abcdefghijklmn🎉z", 5, 5), "abcdefghijklmn\xEF\xBF\xBD\xEF\xBF\xBDz"},
  };
  // The name is taken from the name slots after the stream slot, up to the stream's name length;
  // other slot kinds in between are skipped, and a name is cut short if the slots run out first.
  for (const auto& c : cases) {
    const EntryList got = parse(c.blob);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0]->name, c.name) << c.what;
  }
}

// ---- tree walk ----

namespace {

struct Row {
  std::string parent, name;
  bool deleted;
};
// Drops sizes and clusters so a walk is compared by path, name and deletion alone; every entry
// must have a name.
std::vector<Row> rows(const EntryList& l) {
  std::vector<Row> out;
  for (const auto& e : l) out.push_back({e->parent, *e->name, e->deleted});
  return out;
}
bool operator==(const Row& a, const Row& b) {
  return std::tie(a.parent, a.name, a.deleted) == std::tie(b.parent, b.name, b.deleted);
}
// Prints a row in gtest failure messages.
std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << "{" << r.parent << "|" << r.name << (r.deleted ? "|del" : "") << "}";
}

}  // namespace

TEST(ExfatScan, EmptyRootGivesNothingAndNoProgress) {
  TestVolume t(16);
  // Root cluster 2 is a one-cluster chain of zeros, which parses to no entries.
  t.chain({2});
  ExfatVolume v(t.h);
  int calls = 0;
  // Progress fires once per 200 folders, so a lone root gives none.
  const ExfatScan r = exfat_scan(v, [&](std::uint64_t, std::uint64_t) { ++calls; });
  EXPECT_TRUE(r.all_entries.empty());
  EXPECT_TRUE(r.deleted.empty());
  EXPECT_EQ(calls, 0);
}

TEST(ExfatScan, WalksDepthFirstWithPathsAndListsDeletedFiles) {
  // cshift 1 gives 1024-byte clusters, enough for the seven one-name-slot root sets of 3 slots
  // each, 672 bytes.
  TestVolume t(32, 1);
  t.chain({2});
  t.chain({3});
  t.chain({4});
  t.chain({5});
  t.chain({6});
  t.chain({7});
  // root: A(3), B(4), file r.txt, deleted file gone.txt, deleted folder X(6), live Z(first 0),
  // and Y(2) pointing back at the root.
  t.write(2, cat({entry_set(u"A", 3, t.cs, true), entry_set(u"B", 4, t.cs, true), entry_set(u"r.txt", 10, 1),
                  entry_set(u"gone.txt", 11, 1, false, true), entry_set(u"X", 6, t.cs, true, true),
                  entry_set(u"Z", 0, 0, true), entry_set(u"Y", 2, t.cs, true)}));
  t.write(3, entry_set(u"a1", 12, 1, false, true));
  t.write(4, cat({entry_set(u"b1", 13, 1, false, true), entry_set(u"C", 5, t.cs, true)}));
  t.write(5, entry_set(u"c1", 14, 1, false, true));
  t.write(6, entry_set(u"in_deleted_folder", 15, 1, false, true));
  ExfatVolume v(t.h);
  const ExfatScan r = exfat_scan(v);

  // A folder's entries are listed before any of its subfolders are walked, and B comes before A
  // because the subfolder pushed last is walked first. X is deleted and Z has first cluster 0, so
  // neither is entered, and Y leads back to the root, which has already been walked.
  const std::vector<Row> all = {
      {"", "A", false},  {"", "B", false},     {"", "r.txt", false}, {"", "gone.txt", true},
      {"", "X", true},   {"", "Z", false},     {"", "Y", false},     {"B", "b1", true},
      {"B", "C", false}, {"B\\C", "c1", true}, {"A", "a1", true},
  };
  EXPECT_EQ(rows(r.all_entries), all);
  const std::vector<Row> deleted = {{"", "gone.txt", true}, {"B", "b1", true}, {"B\\C", "c1", true}, {"A", "a1", true}};
  EXPECT_EQ(rows(r.deleted), deleted);
  EXPECT_EQ(r.deleted[1], r.all_entries[7]);  // the same objects
}

TEST(ExfatScan, AFolderReachedTwiceIsWalkedOnceUnderThePathTakenFirst) {
  TestVolume t(16);
  t.chain({2});
  t.chain({3});
  t.write(2, cat({entry_set(u"P", 3, t.cs, true), entry_set(u"Q", 3, t.cs, true)}));
  t.write(3, entry_set(u"f", 9, 1, false, true));
  ExfatVolume v(t.h);
  const ExfatScan r = exfat_scan(v);
  ASSERT_EQ(r.deleted.size(), 1u);
  // Q was pushed last and is walked first, so cluster 3's file is listed under Q, and the later
  // visit through P is skipped.
  EXPECT_EQ(r.deleted[0]->parent, "Q");
}

TEST(ExfatScan, SetsCrossingClusterBoundariesParseAsOneDirectory) {
  // Three- and four-slot sets in turn do not divide 512-byte clusters, so sets straddle them;
  // the folder's chain is out of order on disk.
  TestVolume t(64);
  Bytes dir;
  for (int i = 0; i < 40; ++i) {
    const std::u16string tag = {char16_t(u'A' + i % 26), char16_t(u'a' + i / 26)};
    const std::u16string n = i % 2 ? u"f_" + tag + u".txt" : u"file_with_a_long_name_" + tag + u".txt";
    const Bytes s = entry_set(n, 100 + i, i, false, i % 3 == 0);
    dir.insert(dir.end(), s.begin(), s.end());
  }
  // The 40 sets take 140 slots, 4480 bytes, padded to 16 clusters of 512 bytes; the scattered
  // order means only the FAT chain gives the right sequence.
  const std::vector<std::uint32_t> order = {2, 40, 7, 30, 8, 9, 21, 50, 11, 12, 13, 14, 15, 16, 17, 18};
  dir.resize(order.size() * t.cs, 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    t.write(order[i], ByteView(dir).subspan(i * t.cs, t.cs));
    t.fat(order[i], i + 1 < order.size() ? order[i + 1] : FAT_END);
  }
  ExfatVolume v(t.h);
  const ExfatScan r = exfat_scan(v);
  EXPECT_EQ(r.all_entries.size(), 40u);
  EXPECT_EQ(rows(r.all_entries), rows(parse(dir)));
  // Every third set from i = 0 to 39 is deleted, which makes 14.
  EXPECT_EQ(r.deleted.size(), 14u);
}

TEST(ExfatScan, ReportsProgressEvery200FoldersAndStopsAtItsLimits) {
  // Root plus 399 empty subfolders: 400 folders.
  const std::uint32_t subs = 399;
  TestVolume t(600);
  Bytes root;
  for (std::uint32_t i = 0; i < subs; ++i) {
    // Names repeat every 26 folders; each subfolder gets its own one-cluster chain at 200 + i.
    const Bytes s = entry_set(u"d" + std::u16string(1, u'a' + i % 26), 200 + i, t.cs, true);
    root.insert(root.end(), s.begin(), s.end());
  }
  const std::uint64_t root_clusters = (root.size() + t.cs - 1) / t.cs;
  for (std::uint64_t k = 0; k < root_clusters; ++k) {
    t.write(2 + k, ByteView(root).subspan(k * t.cs, std::min<std::uint64_t>(t.cs, root.size() - k * t.cs)));
    t.fat(2 + k, k + 1 < root_clusters ? 3 + k : FAT_END);
  }
  for (std::uint32_t i = 0; i < subs; ++i) t.fat(200 + i, FAT_END);
  ExfatVolume v(t.h);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  exfat_scan(v, [&](std::uint64_t d, std::uint64_t n) { calls.emplace_back(d, n); });
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> want = {{200, subs}, {400, subs}};
  // Each report gives the folders walked so far and the entries found so far; all 399 entries come
  // from the root.
  EXPECT_EQ(calls, want);

  // The folder where a limit is reached is parsed whole, then the walk ends.
  EXPECT_EQ(exfat_scan(v, {}, 10).all_entries.size(), subs);
  calls.clear();
  // A folder limit of 250 ends the walk after the 200-folder report and before the 400-folder one.
  exfat_scan(v, [&](std::uint64_t d, std::uint64_t n) { calls.emplace_back(d, n); }, SCAN_ENTRY_LIMIT, 250);
  EXPECT_EQ(calls.size(), 1u);
}

// ---- real images made by mkfs.exfat and the FUSE driver (tests/data/exfat/make_images.sh) ----

namespace {

struct Truth {
  std::string parent, name;
  std::uint64_t size;
  std::string sha;
  bool contiguous;
};

// Reads the tab-separated manifest next to the fixture: parent, name, size, SHA-256 and 1 for a
// contiguous file. Lines without exactly five fields are skipped, and a file that cannot be opened
// yields an empty list.
std::vector<Truth> manifest(const std::string& image) {
  std::ifstream in(std::string(QM_TEST_DATA) + "/exfat/" + image + ".tsv", std::ios::binary);
  std::vector<Truth> out;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    if (f.size() != 5) continue;
    out.push_back({f[0], f[1], std::stoull(f[2]), f[3], f[4] == "1"});
  }
  return out;
}

// The generator's file text: numbered lines naming the file, cut to n bytes.
Bytes generated(const std::string& tag, std::uint64_t n) {
  // Repeats lines made of the tag, " baris ", a seven-digit line number and fixed text until n
  // bytes exist, then cuts to n.
  std::string s;
  char num[16];
  for (int i = 0; s.size() < n; ++i) {
    std::snprintf(num, sizeof num, "%07d", i);
    s += tag + " baris " + num + " isi berkas untuk pengujian pemulihan\n";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

struct Image {
  const char* name;
  std::uint64_t cluster_size;
};
// The two images differ in cluster size, 4 KiB and 32 KiB.
const Image IMAGES[] = {{"exfat_c4k", 4096}, {"exfat_c32k", 32768}};

std::string fixture(const Image& im) { return std::string(QM_FIXTURES) + "/" + im.name + ".img"; }

const ExfatEntry* find(const ExfatScan& r, const std::string& parent, const std::string& name) {
  for (const auto& e : r.all_entries)
    if (e->parent == parent && e->name == name) return e.get();
  return nullptr;
}

}  // namespace

TEST(ExfatImages, ScanListsExactlyTheDeletedFilesOfTheManifest) {
  for (const Image& im : IMAGES) {
    SCOPED_TRACE(im.name);
    SourceFile src(fixture(im));
    ExfatVolume v(src);
    EXPECT_EQ(v.boot.cluster_size, im.cluster_size);
    const ExfatScan r = exfat_scan(v);

    std::multiset<std::tuple<std::string, std::string, std::uint64_t>> got, want;
    // Multisets keep duplicate parent, name and size triples, so their counts must match as well.
    for (const auto& e : r.deleted) got.emplace(e->parent, *e->name, e->size);
    for (const auto& t : manifest(im.name)) want.emplace(t.parent, t.name, t.size);
    // Guards against an unreadable manifest letting the comparison pass on two empty sets.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want);

    // Live entries carry their paths too; the deleted folder is listed but never entered.
    EXPECT_NE(find(r, "dokumen\\arsip\\lama", "tetap.txt"), nullptr);
    EXPECT_NE(find(r, "", "folder_dihapus"), nullptr);
    // Checking by prefix also covers folders nested below the deleted one.
    for (const auto& e : r.all_entries) EXPECT_NE(e->parent.rfind("folder_dihapus", 0), 0u) << e->parent;
  }
}

TEST(ExfatImages, ReadDataGivesTheDeletedFilesBytes) {
  for (const Image& im : IMAGES) {
    SCOPED_TRACE(im.name);
    SourceFile src(fixture(im));
    ExfatVolume v(src);
    const ExfatScan r = exfat_scan(v);
    for (const Truth& t : manifest(im.name)) {
      const ExfatEntry* e = nullptr;
      for (const auto& d : r.deleted)
        if (d->parent == t.parent && d->name == t.name) e = d.get();
      ASSERT_NE(e, nullptr) << t.name;
      Bytes got;
      // Gathers the content through the piece callback, the path that streams in bounded pieces.
      v.read_data(*e, [&](ByteView p) { got.insert(got.end(), p.begin(), p.end()); });
      EXPECT_EQ(got.size(), t.size) << t.name;
      // The driver clears a deleted file's FAT chain, so a fragmented one cannot come back whole.
      if (t.contiguous)
        EXPECT_EQ(qmtest::sha256_hex(got), t.sha) << t.name;
      else
        EXPECT_NE(qmtest::sha256_hex(got), t.sha) << t.name;
    }
  }
}

TEST(ExfatImages, ReadDataFollowsTheFatChainsOfLiveFiles) {
  for (const Image& im : IMAGES) {
    SCOPED_TRACE(im.name);
    SourceFile src(fixture(im));
    ExfatVolume v(src);
    const ExfatScan r = exfat_scan(v);

    // Grown in turns with another file, so its clusters interleave and only the FAT orders them.
    const ExfatEntry* frag = find(r, "dokumen", "selingan.txt");
    ASSERT_NE(frag, nullptr);
    EXPECT_FALSE(frag->no_fat_chain);
    Bytes want;
    for (int i = 1; i <= 6; ++i) {
      // Each of the six parts is one full cluster of its own generated text.
      const Bytes part = generated("selingan-" + std::to_string(i), im.cluster_size);
      want.insert(want.end(), part.begin(), part.end());
    }
    EXPECT_EQ(v.read_data(*frag), want);

    struct Live {
      const char* parent;
      const char* name;
      const char* tag;
      std::uint64_t size;
    } live[] = {{"", "tetap_di_root.txt", "tetap_di_root.txt", 2000},
                {"dokumen", "surat.txt", "dokumen/surat.txt", 700},
                {"banyak", "berkas_0100.txt", "banyak/berkas_0100.txt", 1400},
                {"写真", "桜.txt", "写真/桜.txt", 100}};
    for (const Live& l : live) {
      const ExfatEntry* e = find(r, l.parent, l.name);
      ASSERT_NE(e, nullptr) << l.name;
      // Small live files match the generator's output at their recorded sizes.
      EXPECT_EQ(v.read_data(*e), generated(l.tag, l.size)) << l.name;
    }
  }
}
