// Undelete export: restores deleted NTFS and exFAT files under their own names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exfat/exfat.hpp"
#include "ntfs/ntfs.hpp"
#include "source/bytes.hpp"
#include "source/stop.hpp"

namespace quellmark::undelete {

extern const std::vector<std::pair<std::string, std::vector<std::string>>> UNDELETE_GROUPS;

// exported so far, total listed, message
using UndeleteProgress = std::function<void(std::uint64_t, std::uint64_t, const std::string&)>;

std::string _ext_of(const std::string& name);

// kind "ntfs" selects NTFS, anything else exFAT. Returns the number of files written;
// failures of the job as a whole throw (NTFSError, ExfatError, std::system_error).
std::uint64_t _export_undelete(const std::string& kind, const std::string& src, const std::string& out,
                               const std::set<std::string>& exts, bool all_types, std::int64_t min_b,
                               std::int64_t max_b, bool keep_tree, const UndeleteProgress& progress,
                               StopFlag* stop = nullptr);

// Restores one deleted NTFS file below dest_dir (inside its rebuilt folders when keep_tree)
// and returns the path written; never replaces a file on disk. Throws NTFSError "Tidak ada data
// untuk dipulihkan." for an entry without unnamed data, and any read or write error.
std::filesystem::path ntfs_recover_to(ntfs::NtfsVolume& vol, const ntfs::MftEntry& entry,
                                      const ntfs::ByIndex& by_index, const std::filesystem::path& dest_dir,
                                      bool keep_tree = true);

// The same for one deleted exFAT file; an entry without clusters gives an empty file.
std::filesystem::path exfat_recover_to(exfat::ExfatVolume& vol, const exfat::ExfatEntry& entry,
                                       const std::filesystem::path& dest_dir, bool keep_tree = true);

// --- Destination rules, shared by both file systems ---

// One path part made writable on every platform: ':' and the other characters Windows refuses
// become '_', trailing dots and blanks go, a name too long for some file systems is shortened
// before its extension, a reserved device name gets a '_' in front. The result may be empty
// (the part is then dropped).
std::string _safe_part(const std::string& part);

// Longest part in UTF-8 bytes: below the common 255-byte limit, with room for " (n)".
constexpr std::size_t MAX_PART_BYTES = 240;

// The parts below the destination for a relative path with '\' or '/' separators; never empty,
// never "." or "..": with nothing left, the fallback is the only part.
std::vector<std::string> _path_parts(const std::string& rel, const std::string& fallback);

// Receives the content piece by piece.
using Sink = std::function<void(ByteView)>;
// Produces a file's content into the sink; throws when the content cannot be read.
using Producer = std::function<void(const Sink&)>;

// Creates the folders of parts[0..n-1] below dest and a new file named by the last part, never
// replacing anything on disk (a taken name moves on to "name (1).ext", ...; a file or link where
// a folder is wanted moves the folder on to "name (1)"), streams the content into it and returns
// the path written. Nothing is created before the first piece arrives (or the producer ends);
// a file whose content fails part-way stays in place.
std::filesystem::path _write_parts(const std::filesystem::path& dest, const std::vector<std::string>& parts,
                                   const Producer& produce);

// --- The job loop, apart from the volume that lists the files ---

struct Listed {
  std::string name;
  std::uint64_t size = 0;
};

struct Filter {
  std::set<std::string> exts;
  bool all_types = false;
  std::int64_t min_b = 0;  // <= 0: no lower limit
  std::int64_t max_b = 0;  // 0: no upper limit; negative: nothing passes
};

bool _wanted(const Listed& f, const Filter& flt);

// Goes through total listed files in order: tests the stop flag, filters, restores, reports.
// A restore that throws skips its file. Sends the final report and returns the count.
std::uint64_t _restore_listed(std::size_t total, const std::function<Listed(std::size_t)>& at,
                              const std::function<void(std::size_t)>& restore, const Filter& flt,
                              const UndeleteProgress& progress, StopFlag* stop);

}  // namespace quellmark::undelete
