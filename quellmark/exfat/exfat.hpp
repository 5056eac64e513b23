// exFAT volumes: boot sector geometry, cluster addressing and FAT chains, directory entry sets
// and the walk over the directory tree that lists deleted files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "source/aligned_reader.hpp"
#include "source/bytes.hpp"
#include "source/handle.hpp"

namespace quellmark::exfat {

// Carries one Indonesian message that reaches the user unchanged.
class ExfatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr std::uint32_t FAT_END = 0xFFFFFFFF;
// FAT values from here up (bad-cluster mark, reserved, end) are never cluster numbers.
constexpr std::uint32_t FAT_RESERVED = 0xFFFFFFF7;
constexpr std::size_t DIR_CLUSTER_LIMIT = 8192;
constexpr std::size_t SCAN_ENTRY_LIMIT = 500000;
constexpr std::size_t SCAN_DIR_LIMIT = 200000;
constexpr std::uint64_t SCAN_PROGRESS_EVERY = 200;

struct ExfatBoot {
  // The first 512 bytes of the volume (fewer when the source is shorter). Throws ExfatError for
  // a foreign file system, a sector too short for its fields, or shifts that give a sector or
  // cluster size outside what exFAT allows (512 to 4096-byte sectors, clusters up to 32 MiB).
  explicit ExfatBoot(ByteView sector0);

  std::uint32_t fat_offset;
  std::uint32_t heap_offset;
  std::uint32_t cluster_count;
  std::uint32_t root_cluster;
  std::uint64_t sector_size;
  std::uint64_t cluster_size;
  std::uint64_t sectors_per_cluster;
};

// One file entry set: a file or a folder, live or deleted.
struct ExfatEntry {
  std::optional<std::string> name;
  std::string parent;  // folder names from the root down, joined by '\'; empty for the root
  bool is_dir = false;
  bool deleted = false;
  std::uint32_t first_cluster = 0;
  std::uint64_t size = 0;
  bool no_fat_chain = false;
};

using EntryList = std::vector<std::shared_ptr<ExfatEntry>>;
using DataSink = std::function<void(ByteView)>;

class ExfatVolume {
 public:
  // The caller opened src and closes it; the volume only reads through it. Throws ExfatError.
  explicit ExfatVolume(ByteHandle& src);

  std::uint64_t cluster_offset(std::uint64_t cluster) const noexcept;
  // cluster_size bytes at the cluster's offset, fewer where the source ends.
  Buffer read_cluster(std::uint64_t cluster);
  // The FAT entry of the cluster; FAT_END when the entry lies past the end of the source.
  std::uint32_t fat_next(std::uint64_t cluster);
  std::vector<std::uint64_t> cluster_chain(std::uint64_t first, bool contiguous, std::uint64_t needed);

  // The file's content, handed to the sink piece by piece in order. Deleted files are read as
  // one contiguous run from their first cluster. Only clusters of the heap are read, so a
  // recorded size beyond the heap gives fewer bytes.
  void read_data(const ExfatEntry& e, const DataSink& sink);
  // Whole content in one buffer; for small files. Restores stream through the sink form.
  Bytes read_data(const ExfatEntry& e);

  // The directory's clusters along the FAT, at most limit; a first cluster outside the heap
  // gives none.
  std::vector<std::uint64_t> _dir_clusters(std::uint64_t first, std::size_t limit = DIR_CLUSTER_LIMIT);
  // Appends one entry per file entry set in the directory's bytes, in slot order; never fails
  // on the content.
  static void _parse_dir_blob(ByteView blob, const std::string& path, EntryList& out);

  AlignedReader f;
  const ExfatBoot boot;
};

// Folders walked, entries found.
using ScanProgress = std::function<void(std::uint64_t, std::uint64_t)>;

struct ExfatScan {
  EntryList all_entries;  // every entry set found, in the order of the walk
  EntryList deleted;      // the deleted files among them (never folders), same objects
};

ExfatScan exfat_scan(ExfatVolume& vol, const ScanProgress& progress = {},
                     std::size_t max_entries = SCAN_ENTRY_LIMIT, std::size_t max_dirs = SCAN_DIR_LIMIT);

}  // namespace quellmark::exfat
