/*
 * Checks the SHA-256 test helper on two fixed inputs, then carves the sample image fixture with
 * every carving type selected and compares each recovered file with the manifest rows. The
 * manifest gives, in image order, each file's extension, length and digest. Output names use a
 * six-digit counter that starts at 1. A second run adds byte limits and counts what is kept.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "carving/carving.hpp"
#include "carving_manifest.hpp"
#include "mem_source.hpp"
#include "sha256.hpp"
#include "source/paths.hpp"

using namespace quellmark;

using qmtest::carving_manifest;

TEST(SanityCheck, Sha256) {
  EXPECT_EQ(qmtest::sha256_hex(as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Fifty-six bytes leave no room in the first 64-byte block for the padding byte and the 8-byte
  // length, so this input exercises the two-block padding path.
  EXPECT_EQ(qmtest::sha256_hex(as_bytes(std::string(56, 'a'))),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

// Every file of the sample image, made by real tools, comes back byte for byte with its type's
// extension and in image order.
TEST(CarvingSample, EveryFileBackByteForByte) {
  auto rows = carving_manifest();
  ASSERT_EQ(rows.size(), 17u);
  qmtest::TempDir d("sample");
  std::set<std::string> all;
  for (auto& t : carving::TYPES) all.insert(t.ext);
  std::vector<std::string> messages;
  auto n = carving::scan_and_export(std::string(QM_FIXTURES) + "/sample.img", path_utf8(d.path), all, 0, 0,
                                    [&](std::uint64_t, std::uint64_t, std::uint64_t, const std::string& m) {
                                      messages.push_back(m);
                                    });
  EXPECT_EQ(n, rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "recovered_%06zu.%s", i + 1, rows[i].ext.c_str());
    Bytes got = qmtest::read_file(d.path / name);
    EXPECT_EQ(got.size(), rows[i].length) << name;
    EXPECT_EQ(qmtest::sha256_hex(got), rows[i].sha) << name;
    // Message 0 is the start report, so the message for the i-th found file sits at index i + 1.
    EXPECT_EQ(messages.at(i + 1).find("Ditemukan "), 0u);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path), {}), static_cast<long>(rows.size()));

  // The size filter keeps exactly the files inside the limits.
  qmtest::TempDir f("sample_filter");
  auto kept = carving::scan_and_export(std::string(QM_FIXTURES) + "/sample.img", path_utf8(f.path), all, 20000,
                                       100000);
  std::size_t want = 0;
  // Both limits count as inclusive here, because a length equal to either bound is added to the
  // expected total.
  for (auto& r : rows) want += r.length >= 20000 && r.length <= 100000;
  EXPECT_EQ(kept, want);
}
