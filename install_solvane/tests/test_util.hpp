// Temporary folders and whole-file helpers shared by the installer's tests.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#endif

#include "constants.hpp"

namespace install_solvane::testing {

namespace fs = std::filesystem;

// A fresh folder that is removed with everything in it at the end of the test.
struct TempDir {
  fs::path path;
  TempDir() {
#ifdef _WIN32
    static std::atomic<unsigned> serial{0};
    for (;;) {
      path = fs::temp_directory_path() /
             ("solvane-" + std::to_string(_getpid()) + "-" + std::to_string(serial++));
      if (fs::create_directory(path)) break;
    }
#else
    std::string tmpl = (fs::temp_directory_path() / "solvane-XXXXXX").string();
    path = mkdtemp(tmpl.data());
#endif
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The process environment as the steps read it (on Windows the wide one).
inline void set_env(const char* name, const fs::path& value) {
#ifdef _WIN32
  _wputenv_s(fs::path(name).wstring().c_str(), value.wstring().c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
  _wputenv_s(fs::path(name).wstring().c_str(), L"");
#else
  unsetenv(name);
#endif
}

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
