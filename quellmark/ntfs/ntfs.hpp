// NTFS undelete: boot sector, update-sequence fixups, data runs, MFT records, the walk over the
// whole MFT, the scan for deleted files and the rebuilding of their folder paths.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "source/aligned_reader.hpp"
#include "source/bytes.hpp"
#include "source/handle.hpp"

namespace quellmark::ntfs {

// Every structural failure of a volume; the text reaches the user unchanged.
class NTFSError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// Boot sector, fixups, data runs

struct BootInfo {
  BootInfo(std::uint64_t bytes_per_sector, std::uint64_t sectors_per_cluster, std::uint64_t mft_lcn,
           std::uint64_t record_size);

  std::uint64_t bytes_per_sector;
  std::uint64_t sectors_per_cluster;
  std::uint64_t cluster_size;
  std::uint64_t mft_lcn;
  std::uint64_t record_size;
};

// Reads the first sector at offset 0. Throws NTFSError for anything that is not a usable NTFS
// boot sector.
BootInfo read_boot(AlignedReader& f);

// The update sequence array protects 512-byte blocks whatever the sector size: a volume with
// 4096-byte sectors has 4096-byte records and nine entries. bytes_per_sector is taken for the
// callers that hand over the volume's geometry; it does not change the step.
constexpr std::uint64_t FIXUP_BLOCK = 512;

// A repaired copy of the record, or nothing when it is not a "FILE" record. Entries that would
// lie outside the record are not applied.
std::optional<Bytes> apply_fixup(ByteView rec, std::uint64_t bytes_per_sector = SECTOR);

struct DataRun {
  std::uint64_t length = 0;          // clusters
  std::optional<std::int64_t> lcn;  // absolute start cluster; none for a sparse run
  bool operator==(const DataRun&) const = default;
};
using RunList = std::vector<DataRun>;

// Decodes the run list that starts at `start`; never reads past the buffer and never fails.
// A damaged list ends early (a field wider than 8 bytes or a start cluster outside the signed
// 64-bit range included) and keeps the runs decoded before.
RunList decode_runs(ByteView b, std::uint64_t start);

// ---------------------------------------------------------------------------------------------
// MFT records

constexpr std::uint32_t ATTR_FILE_NAME = 48;
constexpr std::uint32_t ATTR_DATA = 128;
constexpr std::uint32_t ATTR_END = 0xFFFFFFFF;
constexpr std::uint16_t ATTR_FLAG_COMPRESSED = 0x0001;

struct Attr {
  std::optional<std::uint32_t> type;
  bool non_resident = false;
  std::string name;
  Bytes content;                  // resident value
  std::optional<RunList> runs;    // non-resident value
  std::uint64_t real_size = 0;
  std::uint16_t flags = 0;            // attribute flags (header +12)
  std::uint8_t compression_unit = 0;  // non-resident: log2 of the clusters of one unit (+34)

  bool compressed() const noexcept { return non_resident && (flags & ATTR_FLAG_COMPRESSED); }
};

// One parsed record. Entries are move-only so that the millions a large MFT holds stay small:
// the data attribute sits behind a pointer and is empty for most of them.
struct MftEntry {
  explicit MftEntry(std::uint64_t index) : index(index) {}

  std::uint64_t index;
  bool in_use = false;
  bool is_dir = false;
  bool has_data = false;
  std::optional<std::string> name;
  std::optional<std::uint64_t> parent;
  std::uint64_t size = 0;
  std::unique_ptr<Attr> data_attr;  // the unnamed data attribute, when there is one
};

struct FileNameValue {
  std::uint64_t parent;
  std::string name;
  std::uint8_t ns;
};

// The attributes of a fixed-up record in record order. A damaged chain, or a header field that
// would lie past the record's end, ends the walk quietly with the attributes before it.
std::vector<Attr> parse_attributes(ByteView rec);

// Parent record number (sequence number dropped), name and namespace of a file-name value;
// nothing when the value is shorter than 66 bytes.
std::optional<FileNameValue> parse_filename_attr(ByteView value);

// Nothing when the record is not a "FILE" record.
std::optional<MftEntry> parse_record(ByteView raw, std::uint64_t index,
                                     std::uint64_t bytes_per_sector = SECTOR);

// ---------------------------------------------------------------------------------------------
// Volume, deleted-file scan, path rebuild

constexpr std::uint64_t ROOT_REF = 5;

// Content is handed out piece by piece; a view is valid only during the call.
using ByteSink = std::function<void(ByteView)>;

struct RawRecord {
  std::uint64_t index;  // the record's true number in the MFT
  ByteView bytes;       // record_size bytes, valid until the walk's next step
};

class NtfsVolume;

// The lazy walk over the MFT: each piece of the MFT is read when the walk reaches it.
class RecordWalk {
 public:
  explicit RecordWalk(NtfsVolume& vol);
  std::optional<RawRecord> next();

 private:
  bool _next_piece();

  NtfsVolume& vol_;
  std::uint64_t piece_max_;
  std::size_t run_ = 0;
  std::uint64_t run_off_ = 0;  // bytes of the current run already passed
  std::uint64_t vpos_ = 0;     // byte position in the MFT's own content
  Buffer piece_;
  std::uint64_t piece_vpos_ = 0;
  std::uint64_t cursor_ = 0;
};

class NtfsVolume {
 public:
  // The volume reads through the caller's open handle and never closes it.
  explicit NtfsVolume(ByteHandle& src);
  NtfsVolume(const NtfsVolume&) = delete;
  NtfsVolume& operator=(const NtfsVolume&) = delete;

  RecordWalk iter_records() { return RecordWalk(*this); }

  // The content of a non-resident attribute: its runs in order, sparse runs as zeros, cut to
  // real_size, decompressed when the attribute is compressed. Reading stops at the first run
  // that lies outside the source, so damaged runs give a short content. Throws NTFSError when
  // the recorded size exceeds the known source size or compressed data is damaged.
  void read_nonresident(const Attr& a, const ByteSink& sink);
  Bytes read_nonresident(const Attr& a);

  // The content of the entry's unnamed data attribute; false / nothing without one.
  bool recover_data(const MftEntry& e, const ByteSink& sink);
  std::optional<Bytes> recover_data(const MftEntry& e);

  AlignedReader f;
  std::uint64_t _size;  // of the source; 0 when not known
  const BootInfo boot;
  RunList _mft_runs;

 private:
  friend class RecordWalk;
  RunList _read_mft_self();
  // Byte offset of a cluster, or nothing when it lies outside the source.
  std::optional<std::uint64_t> _cluster_pos(std::int64_t lcn) const;
  // Reads up to n bytes at pos, clipped to the source; returns the count delivered.
  std::uint64_t _read_to(std::uint64_t pos, std::uint64_t n, const ByteSink& sink);
  void _read_clipped(std::uint64_t pos, std::uint64_t n, Buffer& out);
  void _read_plain(const Attr& a, const ByteSink& sink);
  void _read_compressed(const Attr& a, const ByteSink& sink);

  Buffer _io;  // reused by every content read
};

// Record number -> entry, in record-number order. Move-only: `deleted` points into it.
class ByIndex {
 public:
  ByIndex() = default;
  ByIndex(ByIndex&&) noexcept = default;
  ByIndex& operator=(ByIndex&&) noexcept = default;
  ByIndex(const ByIndex&) = delete;
  ByIndex& operator=(const ByIndex&) = delete;

  const MftEntry* find(std::uint64_t index) const;
  const MftEntry& at(std::uint64_t index) const;  // throws std::out_of_range
  bool contains(std::uint64_t index) const { return find(index) != nullptr; }
  std::size_t size() const noexcept { return v_.size(); }
  bool empty() const noexcept { return v_.empty(); }
  auto begin() const noexcept { return v_.begin(); }
  auto end() const noexcept { return v_.end(); }

  // Keeps the order; replaces an entry of the same number. Inserting anywhere but at the end
  // invalidates pointers to entries.
  const MftEntry& insert(MftEntry e);

 private:
  std::deque<MftEntry> v_;
};

using DeletedList = std::vector<const MftEntry*>;
using ScanResult = std::pair<ByIndex, DeletedList>;

// Every named record by number, and the deleted files among them (not in use, with unnamed
// data, not folders; size 0 included) in record order. Only the listed entries keep their
// data attribute: the others need just their names and parents for path rebuilding.
ScanResult scan_deleted(NtfsVolume& vol);

// The entry's folders from the top down and its own name, joined by "\". A parent that is not
// in by_index gives "[?]"; at most 64 folders are followed.
std::string ntfs_build_path(const MftEntry& entry, const ByIndex& by_index);

// LZNT1 of one compression unit into out (zero-filled where the data gives nothing). False for
// damaged data.
bool _lznt1_decompress(ByteView in, std::span<std::uint8_t> out);

}  // namespace quellmark::ntfs
