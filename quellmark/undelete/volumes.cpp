// The undelete job over the two volume readers, and the restore of one file of each.
#include "source/handle.hpp"
#include "source/paths.hpp"
#include "undelete.hpp"

namespace quellmark::undelete {

// With keep_tree the relative path comes from the rebuilt folder chain; otherwise only the name is
// used. An empty result, or one whose parts all drop out, falls back to "mft_<index>".
fs::path ntfs_recover_to(ntfs::NtfsVolume& vol, const ntfs::MftEntry& entry, const ntfs::ByIndex& by_index,
                         const fs::path& dest_dir, bool keep_tree) {
  // Known before anything is created, so a file without data leaves nothing behind.
  if (!entry.data_attr) throw ntfs::NTFSError("Tidak ada data untuk dipulihkan.");
  std::string rel = keep_tree ? ntfs::ntfs_build_path(entry, by_index) : entry.name.value_or("");
  auto parts = _path_parts(rel, "mft_" + std::to_string(entry.index));
  // _write_parts opens the file only at the first piece, so a recover_data failure before any data
  // leaves nothing on disk.
  return _write_parts(dest_dir, parts, [&](const Sink& sink) {
    if (!vol.recover_data(entry, sink)) throw ntfs::NTFSError("Tidak ada data untuk dipulihkan.");
  });
}

fs::path exfat_recover_to(exfat::ExfatVolume& vol, const exfat::ExfatEntry& entry, const fs::path& dest_dir,
                          bool keep_tree) {
  std::string name = entry.name.value_or("");
  // The backslash join works because _path_parts splits at both separators. Without a parent, or
  // with keep_tree false, only the name is used, and "recovered" is the fallback.
  std::string rel = keep_tree && !entry.parent.empty() ? entry.parent + "\\" + name : name;
  auto parts = _path_parts(rel, "recovered");
  return _write_parts(dest_dir, parts, [&](const Sink& sink) { vol.read_data(entry, sink); });
}

std::uint64_t _export_undelete(const std::string& kind, const std::string& src, const std::string& out,
                               const std::set<std::string>& exts, bool all_types, std::int64_t min_b,
                               std::int64_t max_b, bool keep_tree, const UndeleteProgress& progress,
                               StopFlag* stop) {
  const fs::path dest = u8path(out);
  // The destination folder is made before the source is opened, so an unusable destination fails
  // before any volume is read.
  ensure_dir(dest);
  SourceFile source(src);  // closed by its destructor on every way out
  const Filter flt{exts, all_types, min_b, max_b};

  // Any kind other than "ntfs" is read as exFAT.
  if (kind == "ntfs") {
    ntfs::NtfsVolume vol(source);
    if (progress) progress(0, 0, "Membaca MFT...");
    const auto [by_index, deleted] = ntfs::scan_deleted(vol);
    // The lambdas capture vol, deleted and by_index by reference; that is valid because
    // _restore_listed returns before they leave scope.
    return _restore_listed(
        deleted.size(), [&](std::size_t i) { return Listed{deleted[i]->name.value_or(""), deleted[i]->size}; },
        [&](std::size_t i) { ntfs_recover_to(vol, *deleted[i], by_index, dest, keep_tree); }, flt, progress,
        stop);
  }

  exfat::ExfatVolume vol(source);
  // Scan progress is sent with total 0, so the command line prints the folder and entry counts
  // without a count/total pair.
  auto scan = exfat::exfat_scan(vol, [&](std::uint64_t folders, std::uint64_t entries) {
    if (progress)
      progress(0, 0, "Memindai... " + std::to_string(folders) + " folder, " + std::to_string(entries) + " entry");
  });
  scan.all_entries.clear();  // only the deleted files are restored; they hold their own entries
  scan.all_entries.shrink_to_fit();
  const auto& deleted = scan.deleted;
  return _restore_listed(
      deleted.size(), [&](std::size_t i) { return Listed{deleted[i]->name.value_or(""), deleted[i]->size}; },
      [&](std::size_t i) { exfat_recover_to(vol, *deleted[i], dest, keep_tree); }, flt, progress, stop);
}

}  // namespace quellmark::undelete
