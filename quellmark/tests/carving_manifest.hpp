// The ground truth of the carving sample image: one row per file, in image order.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qmtest {

struct CarvingRow {
  std::uint64_t offset = 0, length = 0;
  std::string ext, sha;
};

inline std::vector<CarvingRow> carving_manifest() {
  std::ifstream in(std::string(QM_TEST_DATA) + "/carving/sample_manifest.tsv");
  std::vector<CarvingRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    CarvingRow r;
    f >> r.offset >> r.length >> r.ext >> r.sha;
    rows.push_back(r);
  }
  return rows;
}

}  // namespace qmtest
