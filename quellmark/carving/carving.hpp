// Signature carving: the file-type registry, the detector contract and the scan job.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "source/aligned_reader.hpp"
#include "source/bytes.hpp"
#include "source/paths.hpp"
#include "source/stop.hpp"

namespace quellmark::carving {

constexpr std::uint64_t CHUNK = 16777216;
constexpr std::uint64_t OVERLAP = 16;
constexpr std::uint64_t REPORT_STEP = 268435456;

// What a detector found at a candidate: its length from the start, and an extension that
// replaces the row's own when not empty. A length of 0 never comes back: that is "no file".
struct Detection {
  std::uint64_t length = 0;
  std::string ext;
};
using DetResult = std::optional<Detection>;
using Detector = DetResult (*)(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size);

struct FileType {
  std::string ext;
  std::string label;
  Bytes pat;
  int adj;
  Detector det;
};

extern const std::vector<FileType> TYPES;
extern const std::map<std::string, const FileType*> TYPE_BY_EXT;
extern const std::vector<std::pair<std::string, std::vector<std::string>>> GROUPS;

// pos, dev_size (0: unknown), files written, message
using CarveProgress =
    std::function<void(std::uint64_t, std::uint64_t, std::uint64_t, const std::string&)>;

// Scans the whole source for the wanted kinds and writes every accepted file into outdir.
// Returns the number of files written; failures throw.
std::uint64_t scan_and_export(const std::string& src, const std::string& outdir,
                              const std::set<std::string>& exts, std::int64_t min_bytes,
                              std::int64_t max_bytes, const CarveProgress& progress = {},
                              StopFlag* stop = nullptr);

}  // namespace quellmark::carving
