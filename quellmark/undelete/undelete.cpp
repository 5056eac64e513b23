/*
 * Expands category names through a table and runs the job loop shared by NTFS and exFAT.
 * _restore_listed walks the listed deleted files by index and asks _wanted whether each passes the
 * extension and size filter. Only those files reach the restore callback, and only successful
 * restores are counted.
 */
#include "undelete.hpp"

#include <exception>
#include <utility>

#include "source/units.hpp"

namespace quellmark::undelete {

// Keys are the names parse_cli_types matches; extensions are lower case without dots, the same
// form _ext_of returns.
const std::vector<std::pair<std::string, std::vector<std::string>>> UNDELETE_GROUPS = {
    {"foto", {"jpg", "jpeg", "png", "bmp", "gif", "tif", "tiff", "heic", "webp", "raw", "cr2", "cr3", "nef", "arw",
              "dng"}},
    {"video", {"mp4", "mov", "avi", "mkv", "webm", "mts", "m2ts", "3gp", "wmv", "flv"}},
    {"dokumen", {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "csv", "rtf", "odt", "ods"}},
    {"audio", {"mp3", "wav", "m4a", "aac", "flac", "ogg", "wma"}},
};

// Takes the text after the last dot: "a.tar.GZ" gives "gz", while "noext" and "name." give "".
std::string _ext_of(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool _wanted(const Listed& f, const Filter& flt) {
  // Empty files are refused even when all_types is set.
  if (f.size == 0) return false;
  if (!flt.all_types && !flt.exts.contains(_ext_of(f.name))) return false;
  // Signed limits come from the command line as typed: a negative minimum lets everything
  // through, a negative maximum nothing.
  if (std::cmp_less(f.size, flt.min_b)) return false;
  // Only sizes above max_b are rejected, so a file exactly at the maximum passes.
  if (flt.max_b != 0 && std::cmp_greater(f.size, flt.max_b)) return false;
  return true;
}

std::uint64_t _restore_listed(std::size_t total, const std::function<Listed(std::size_t)>& at,
                              const std::function<void(std::size_t)>& restore, const Filter& flt,
                              const UndeleteProgress& progress, StopFlag* stop) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < total; ++i) {
    // The flag is tested before each file, so a stop takes effect after the file in progress, and
    // the final report is still sent.
    if (stop && stop->test()) break;
    Listed f = at(i);
    if (!_wanted(f, flt)) continue;
    try {
      restore(i);
    } catch (const std::exception&) {
      continue;  // one unreadable or unwritable file does not end the job
    }
    // total counts every listed file, not just the wanted ones, so count usually stays below
    // total.
    ++count;
    if (progress) progress(count, total, "Diekspor: " + f.name + " (" + human(f.size) + ")");
  }
  if (progress) progress(count, total, "Selesai. " + std::to_string(count) + " file diekspor.");
  return count;
}

}  // namespace quellmark::undelete
