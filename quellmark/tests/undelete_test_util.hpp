// Helpers of the undelete tests: SHA-256 of a file (the fixtures' manifests give it) and
// temporary folders.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "sha256.hpp"
#include "source/paths.hpp"

namespace qm_test {

inline long process_id() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

inline std::string slurp(const quellmark::fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string file_sha256(const quellmark::fs::path& p) { return qmtest::sha256_hex(quellmark::as_bytes(slurp(p))); }

// A fresh folder per test, removed afterwards.
struct TempDir {
  quellmark::fs::path path;
  explicit TempDir(const std::string& tag = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps runs of two builds at the same moment apart.
    std::string name = std::string("qm_undelete_") + std::to_string(qm_test::process_id()) + "_" +
                       info->test_suite_name() + "_" + info->name() + tag;
    for (char& c : name)
      if (c == '/') c = '_';
    path = quellmark::fs::temp_directory_path() / name;
    quellmark::fs::remove_all(path);
    quellmark::fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    quellmark::fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace qm_test
