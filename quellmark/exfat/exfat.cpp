/*
 * Reads exFAT volumes. The boot sector gives the geometry, clusters are addressed from the heap
 * start, and FAT entries are read one at a time through the shared reader f. File content comes
 * either as contiguous cluster runs or by walking the FAT, and is trimmed to the recorded size.
 * exfat_scan takes folders from a stack and reads each folder's clusters in turn. It parses their
 * 32-byte slots into entry sets, carrying a set that crosses a cluster boundary into the next
 * cluster. Deleted files are then picked from all entries found.
 */
#include "exfat.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace quellmark::exfat {

namespace {

constexpr std::uint64_t SLOT = 32;
constexpr std::uint8_t KIND_FILE = 0x05;
constexpr std::uint8_t KIND_STREAM = 0x40;
constexpr std::uint8_t KIND_NAME = 0x41;
constexpr std::uint8_t IN_USE = 0x80;
constexpr std::uint16_t ATTR_DIR = 0x10;
constexpr std::uint8_t FLAG_NO_FAT_CHAIN = 0x02;
constexpr std::uint64_t NAME_CHARS_PER_SLOT = 15;
// The cluster shift at byte 109 is the last field read, so the sector must hold at least 110
// bytes.
constexpr std::uint64_t BOOT_FIELDS_END = 110;
// exFAT's own bounds: sectors of 512 to 4096 bytes, clusters up to 32 MiB.
constexpr unsigned MIN_SECTOR_SHIFT = 9;
constexpr unsigned MAX_SECTOR_SHIFT = 12;
constexpr unsigned MAX_CLUSTER_SHIFT = 25;
// Contiguous content is read this many bytes at a time (at least one cluster).
constexpr std::uint64_t READ_PIECE = 4 * 1048576;

const char FS_NAME[] = "EXFAT   ";

// Parses the entry sets that start in data. With final false more bytes of the same directory
// follow, so a set that runs past the end is left for later: the return value is where parsing
// must resume once they are appended. With final true the bytes are the whole rest of the
// directory and everything is consumed.
std::uint64_t parse_slots(ByteView data, const std::string& path, EntryList& out, bool final) {
  const std::uint64_t len = data.size();
  std::uint64_t pos = 0;
  while (pos + SLOT <= len) {
    const std::uint8_t type = byte_at(data, pos);
    // The high bit is the in-use flag, so deleted entry sets match KIND_FILE too. Every other
    // slot, unused ones included, is passed one slot at a time.
    if (type == 0 || (type & 0x7F) != KIND_FILE) {
      pos += SLOT;
      continue;
    }
    const std::uint64_t secondary = byte_at(data, pos + 1);
    // A set is the file slot plus its secondary count of slots, so 2 secondaries span 96 bytes.
    // Fewer than two cannot hold both a stream slot and a name slot.
    const std::uint64_t set_len = (secondary + 1) * SLOT;
    if (secondary < 2) {
      pos += SLOT;
      continue;
    }
    if (pos + set_len > len) {
      // Returning pos lets the caller keep the bytes from this file slot on and parse the set
      // again once the next cluster is appended.
      if (!final) return pos;
      // With final true only the file slot is skipped, so the slots after it are still scanned.
      pos += SLOT;
      continue;
    }
    const std::uint64_t stream = pos + SLOT;
    if ((byte_at(data, stream) & 0x7F) != KIND_STREAM) {
      pos += SLOT;
      continue;
    }
    auto e = std::make_shared<ExfatEntry>();
    e->parent = path;
    // Attributes lie at +4 of the file slot. The stream slot holds flags at +1, the name length in
    // characters at +3, the first cluster at +20 and the size at +24.
    e->is_dir = (u16(data, pos + 4) & ATTR_DIR) != 0;
    e->deleted = (type & IN_USE) == 0;
    e->no_fat_chain = (byte_at(data, stream + 1) & FLAG_NO_FAT_CHAIN) != 0;
    e->first_cluster = u32(data, stream + 20);
    e->size = u64(data, stream + 24);

    std::uint64_t wanted = byte_at(data, stream + 3);
    std::string name;
    // Name slots among the secondaries each give up to 15 UTF-16 characters until the name length
    // is used up, so a length of 20 takes 15 and then 5. Other secondary kinds are skipped.
    for (std::uint64_t k = 2; k <= secondary && wanted > 0; ++k) {
      const std::uint64_t slot = pos + k * SLOT;
      if ((byte_at(data, slot) & 0x7F) != KIND_NAME) continue;
      const std::uint64_t take = std::min(NAME_CHARS_PER_SLOT, wanted);
      name += utf16le_to_utf8(data.subspan(slot + 2, take * 2));
      wanted -= take;
    }
    e->name = std::move(name);
    out.push_back(std::move(e));
    pos += set_len;
  }
  // With final false the caller keeps the data from pos on; with final true nothing is kept.
  return final ? len : pos;
}

// Follows a FAT chain by the rules of cluster_chain, handing each cluster to visit; visit
// returns false to stop early.
template <class Visit>
void walk_fat(ExfatVolume& vol, std::uint64_t first, std::uint64_t needed, Visit&& visit) {
  const std::uint64_t upper = std::uint64_t{vol.boot.cluster_count} + 2;
  const std::uint64_t max_steps = sat_add(needed, 1);
  std::uint64_t cur = first;
  std::uint64_t steps = 0;
  std::uint64_t listed = 0;
  // The step cap ends the walk even on a FAT that loops. With needed at least 1, the listed count
  // stops it after needed clusters.
  while (cur >= 2 && cur < FAT_RESERVED && steps <= max_steps) {
    if (!visit(cur)) return;
    ++listed;
    const std::uint32_t next = vol.fat_next(cur);
    if (next == FAT_END || next < 2 || next >= upper) return;
    cur = next;
    ++steps;
    if (needed >= 1 && listed >= needed) return;
  }
}

}  // namespace

ExfatBoot::ExfatBoot(ByteView b) {
  // The file system name is the 8 bytes at offset 3.
  const ByteView name = b.size() > 3 ? b.subspan(3, std::min<std::size_t>(8, b.size() - 3)) : ByteView{};
  if (name.size() != 8 || !std::equal(name.begin(), name.end(), FS_NAME))
    throw ExfatError("Bukan volume exFAT (FS name: " + bytes_repr(name) + ")");
  if (b.size() < BOOT_FIELDS_END) throw ExfatError("Boot sector exFAT terlalu pendek.");
  // fat_offset and heap_offset count sectors. Sector and cluster sizes are stored as powers of two
  // in bytes 108 and 109.
  fat_offset = u32(b, 80);
  heap_offset = u32(b, 88);
  cluster_count = u32(b, 92);
  root_cluster = u32(b, 96);
  const unsigned sector_shift = byte_at(b, 108);
  const unsigned cluster_shift = byte_at(b, 109);
  // The sector range is tested first, so the subtraction cannot wrap. The test keeps the total
  // shift at 25 or less, for example 9 + 16 for 32 MiB clusters.
  if (sector_shift < MIN_SECTOR_SHIFT || sector_shift > MAX_SECTOR_SHIFT ||
      cluster_shift > MAX_CLUSTER_SHIFT - sector_shift)
    throw ExfatError("Parameter boot sector tidak valid.");
  sector_size = std::uint64_t{1} << sector_shift;
  sectors_per_cluster = std::uint64_t{1} << cluster_shift;
  cluster_size = sector_size * sectors_per_cluster;
}

namespace {
Buffer read_sector0(AlignedReader& r) {
  r.seek(0);
  return r.read(SECTOR);
}
}  // namespace

// f is declared before boot, so it is constructed before boot reads sector 0 through it.
ExfatVolume::ExfatVolume(ByteHandle& src) : f(src), boot(read_sector0(f).view()) {}

std::uint64_t ExfatVolume::cluster_offset(std::uint64_t cluster) const noexcept {
  // Cluster 2 is the first cluster of the heap. With heap_offset 2048, 512-byte sectors and
  // 4096-byte clusters, cluster 5 lies at 1048576 + 3 × 4096 = 1060864.
  return std::uint64_t{boot.heap_offset} * boot.sector_size + (cluster - 2) * boot.cluster_size;
}

Buffer ExfatVolume::read_cluster(std::uint64_t cluster) {
  f.seek(cluster_offset(cluster));
  return f.read(boot.cluster_size);
}

std::uint32_t ExfatVolume::fat_next(std::uint64_t cluster) {
  // Each FAT entry is 4 bytes. A short read returns FAT_END, which ends any chain.
  f.seek(std::uint64_t{boot.fat_offset} * boot.sector_size + 4 * cluster);
  const Buffer b = f.read(4);
  return b.size() < 4 ? FAT_END : u32(b, 0);
}

std::vector<std::uint64_t> ExfatVolume::cluster_chain(std::uint64_t first, bool contiguous, std::uint64_t needed) {
  std::vector<std::uint64_t> out;
  if (first < 2) return out;
  if (contiguous) {
    out.reserve(std::min<std::uint64_t>(needed, 65536));
    for (std::uint64_t i = 0; i < needed; ++i) out.push_back(first + i);
    return out;
  }
  walk_fat(*this, first, needed, [&](std::uint64_t c) {
    out.push_back(c);
    return true;
  });
  return out;
}

void ExfatVolume::read_data(const ExfatEntry& e, const DataSink& sink) {
  const std::uint64_t heap_end = std::uint64_t{boot.cluster_count} + 2;
  const std::uint64_t cs = boot.cluster_size;
  if (e.size == 0 || e.first_cluster < 2 || e.first_cluster >= heap_end) return;
  // Clusters needed are rounded up: size 10000 with 4096-byte clusters gives 3, and emit cuts the
  // third cluster to 1808 bytes.
  const std::uint64_t needed = e.size / cs + (e.size % cs != 0);
  std::uint64_t remaining = e.size;
  auto emit = [&](const Buffer& b) {
    const std::uint64_t take = std::min<std::uint64_t>(b.size(), remaining);
    if (take) sink(b.view().first(take));
    remaining -= take;
  };

  if (e.no_fat_chain || e.deleted) {
    // The run is clipped to the end of the heap.
    const std::uint64_t last = std::min(e.first_cluster + needed, heap_end);
    // Several clusters are read at once: 4096-byte clusters give 1024 per read, and clusters
    // larger than 4 MiB give one.
    const std::uint64_t per_read = std::max<std::uint64_t>(1, READ_PIECE / cs);
    for (std::uint64_t c = e.first_cluster; c < last && remaining > 0;) {
      const std::uint64_t n = std::min(per_read, last - c);
      f.seek(cluster_offset(c));
      const Buffer b = f.read(n * cs);
      emit(b);
      // The source ended inside this run; every later cluster lies further out.
      if (b.size() < n * cs) return;
      c += n;
    }
    return;
  }
  // A chain has no more distinct clusters than the heap; a loop cannot stretch it further.
  walk_fat(*this, e.first_cluster, std::min<std::uint64_t>(needed, boot.cluster_count), [&](std::uint64_t c) {
    emit(read_cluster(c));
    // Returning false once the recorded size is reached stops the FAT walk.
    return remaining > 0;
  });
}

Bytes ExfatVolume::read_data(const ExfatEntry& e) {
  Bytes out;
  read_data(e, [&](ByteView piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  return out;
}

std::vector<std::uint64_t> ExfatVolume::_dir_clusters(std::uint64_t first, std::size_t limit) {
  const std::uint64_t upper = std::uint64_t{boot.cluster_count} + 2;
  std::vector<std::uint64_t> out;
  if (first >= upper) return out;
  std::unordered_set<std::uint64_t> seen;
  std::uint64_t cur = first;
  while (cur >= 2 && cur < FAT_RESERVED && out.size() < limit) {
    // The seen set ends a looping chain at its first repeated cluster, whatever the length of the
    // loop.
    if (!seen.insert(cur).second) break;
    out.push_back(cur);
    const std::uint32_t next = fat_next(cur);
    if (next == FAT_END || next < 2 || next >= upper || next == cur) break;
    cur = next;
  }
  return out;
}

void ExfatVolume::_parse_dir_blob(ByteView blob, const std::string& path, EntryList& out) {
  // With final true the whole blob is consumed, sets that run past its end included.
  parse_slots(blob, path, out, true);
}

ExfatScan exfat_scan(ExfatVolume& vol, const ScanProgress& progress, std::size_t max_entries,
                     std::size_t max_dirs) {
  ExfatScan res;
  EntryList& all = res.all_entries;
  std::unordered_set<std::uint64_t> visited;
  std::vector<std::pair<std::uint64_t, std::string>> stack;
  stack.emplace_back(vol.boot.root_cluster, std::string());
  std::uint64_t walked = 0;
  Bytes carry;

  while (!stack.empty()) {
    auto [first, path] = std::move(stack.back());
    stack.pop_back();
    // Folders are keyed by first cluster, so one reached twice, or through a loop, is parsed only
    // once.
    if (!visited.insert(first).second) continue;

    // The folder is parsed cluster by cluster; only an entry set that crosses into the next
    // cluster is carried over, so memory stays at one cluster whatever the folder's length.
    const std::size_t before = all.size();
    const std::vector<std::uint64_t> clusters = vol._dir_clusters(first);
    carry.clear();
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      const Buffer b = vol.read_cluster(clusters[i]);
      // In the last cluster, a set running past the end is skipped rather than carried.
      const bool final = i + 1 == clusters.size();
      ByteView view = b.view();
      if (!carry.empty()) {
        carry.insert(carry.end(), b.begin(), b.end());
        view = carry;
      }
      const std::uint64_t used = parse_slots(view, path, all, final);
      // The rest is copied before the swap because view may point into carry itself.
      Bytes rest(view.begin() + static_cast<std::ptrdiff_t>(used), view.end());
      carry.swap(rest);
    }

    // Only the entries this folder added are examined. Deleted folders are listed but not
    // descended into.
    for (std::size_t i = before; i < all.size(); ++i) {
      const ExfatEntry& e = *all[i];
      if (!e.is_dir || e.deleted || e.first_cluster < 2 || visited.count(e.first_cluster)) continue;
      const std::string& name = *e.name;
      stack.emplace_back(e.first_cluster, path.empty() ? name : path + "\\" + name);
    }

    ++walked;
    if (progress && walked % SCAN_PROGRESS_EVERY == 0) progress(walked, all.size());
    // Limits are checked only after a whole folder, so the results can exceed max_entries by up to
    // one folder's entries.
    if (walked >= max_dirs || all.size() >= max_entries) break;
  }

  // The deleted list shares the entry objects of all_entries.
  for (const auto& e : all)
    if (e->deleted && !e->is_dir) res.deleted.push_back(e);
  return res;
}

}  // namespace quellmark::exfat
