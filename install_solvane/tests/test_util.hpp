// Temporary folders and whole-file helpers shared by the installer's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "constants.hpp"

namespace install_solvane::testing {

namespace fs = std::filesystem;

// A fresh folder that is removed with everything in it at the end of the test.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "solvane-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

inline void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string get(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A product folder with the menu and the add-in in it.
inline fs::path make_product(const fs::path& root) {
  fs::path product = root / "solvane2027";
  put(product / "Solvane.cuix", "cuix");
  put(product / "VBA" / "solvane2027.xlam", "xlam");
  return product;
}

struct LogLines {
  std::vector<std::string> lines;
  LogFn fn() {
    return [this](const std::string& s) { lines.push_back(s); };
  }
};

}  // namespace install_solvane::testing
