// Undelete export: restores deleted NTFS and exFAT files under their own names.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace quellmark::undelete
