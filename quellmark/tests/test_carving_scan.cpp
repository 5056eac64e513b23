/*
 * Runs scan_and_export and scan_handle over small synthetic images written to a temporary
 * directory, then checks the written files, their names and the progress callbacks. A Job writes
 * the image, scans it into its own out folder and records every callback as a Report. files() then
 * lists what reached the disk. The tests cover empty input, kind selection, size limits, chunk
 * overlap, periodic progress, stop requests, name clashes between runs and failures that reach the
 * caller.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <string>
#include <vector>

#include "carving/detectors.hpp"
#include "mem_source.hpp"
#include "source/paths.hpp"
#include "source/units.hpp"

using namespace quellmark;
using namespace quellmark::carving;
using qmtest::put;

namespace {

// Holds the four callback arguments in order; the tests below compare pos with chunk starts and
// size with the source size.
struct Report {
  std::uint64_t pos, size, count;
  std::string msg;
};

// Every kind the scan accepts, used as the default selection.
const std::set<std::string> ALL = {"jpg", "png", "bmp", "gif", "pdf", "docx", "mp4", "avi", "mkv", "wav"};

struct Job {
  qmtest::TempDir dir{"scan"};
  std::vector<Report> reports;
  std::uint64_t result = 0;

  std::filesystem::path out() const { return dir.path / "out"; }

  // The image is first written to image.bin in the job's directory, so every scan reads a real
  // file path.
  void run(const Bytes& image, const std::set<std::string>& exts = ALL, std::int64_t min_b = 0,
           std::int64_t max_b = 0, StopFlag* stop = nullptr,
           std::function<void(const Report&)> on_report = {}) {
    auto src = dir.path / "image.bin";
    qmtest::write_file(src, image);
    run_path(path_utf8(src), exts, min_b, max_b, stop, std::move(on_report));
  }
  void run_path(const std::string& src, const std::set<std::string>& exts = ALL, std::int64_t min_b = 0,
                std::int64_t max_b = 0, StopFlag* stop = nullptr, std::function<void(const Report&)> on_report = {}) {
    // Cleared so that a second run on the same Job holds only its own reports; the out folder is
    // kept, which the second-job test relies on.
    reports.clear();
    result = scan_and_export(
        src, path_utf8(out()), exts, min_b, max_b,
        [&](std::uint64_t p, std::uint64_t s, std::uint64_t c, const std::string& m) {
          reports.push_back({p, s, c, m});
          // The hook sees each report right after it is stored, so a test can raise a stop request
          // in the middle of a scan.
          if (on_report) on_report(reports.back());
        },
        stop);
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (auto& r : reports) m.push_back(r.msg);
    return m;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> f;
    // A scan that failed may never create the folder, so in that case the result is an empty list
    // rather than an exception.
    if (std::filesystem::exists(out()))
      for (auto& e : std::filesystem::directory_iterator(out())) f.push_back(path_utf8(e.path().filename()));
    // Sorted because directory iteration order is unspecified.
    std::sort(f.begin(), f.end());
    return f;
  }
};

// Builds a RIFF container whose size field holds body; the whole blob is 8 + body bytes, so body
// 92 gives 100 bytes, matching the WAV size in the messages below.
Bytes riff(const char* form, std::uint32_t body) {
  Bytes b = qmtest::filler(8 + body, 3);
  put(b, 0, "RIFF");
  qmtest::le32(b, 4, body);
  put(b, 8, form);
  return b;
}


Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

TEST(Scan, EmptySourceAndNoKinds) {
  Job j;
  j.run({});
  EXPECT_EQ(j.result, 0u);
  EXPECT_EQ(j.messages(), (std::vector<std::string>{"Mulai memindai...", "Selesai. Total 0 file."}));
  EXPECT_TRUE(std::filesystem::is_directory(j.out()));

  Job k;
  k.run(concat({qmtest::filler(100), qmtest::bmp_file(100)}), {"nope"});
  EXPECT_EQ(k.result, 0u);
  EXPECT_TRUE(k.files().empty());
  // 100 filler bytes plus a 100-byte BMP make 200; the final report reaches that length even
  // though no selected kind matched anything.
  EXPECT_EQ(k.reports.back().pos, 200u) << "the whole source was read";
}

TEST(Scan, WritesFilesInOrderWithTheirLabels) {
  Bytes wav = riff("WAVE", 92), avi = riff("AVI ", 300), b = qmtest::bmp_file(200);
  Bytes image = concat({qmtest::filler(1000), wav, qmtest::filler(33), avi, b, qmtest::filler(500)});
  Job j;
  j.run(image);
  ASSERT_EQ(j.result, 3u);
  EXPECT_EQ(j.messages(), (std::vector<std::string>{
                              "Mulai memindai...",
                              "Ditemukan Audio WAV: recovered_000001.wav (100.0 B)",
                              "Ditemukan Video AVI: recovered_000002.avi (308.0 B)",
                              "Ditemukan Foto BMP: recovered_000003.bmp (200.0 B)",
                              "Selesai. Total 3 file.",
                          }));
  // Found files report the start of the chunk they were found in; each file restarts the chunk.
  EXPECT_EQ(j.reports[1].pos, 0u);
  // The next chunk starts just after the previous find: 1000 filler bytes plus the 100-byte WAV
  // give 1100.
  EXPECT_EQ(j.reports[2].pos, 1100u);
  // 1100 + 33 filler bytes + the 308-byte AVI give 1441, the end of the AVI.
  EXPECT_EQ(j.reports[3].pos, 1441u);
  EXPECT_EQ(j.reports[1].size, image.size());
  EXPECT_EQ(qmtest::read_file(j.out() / "recovered_000001.wav"), wav);
  EXPECT_EQ(qmtest::read_file(j.out() / "recovered_000002.avi"), avi);
  EXPECT_EQ(qmtest::read_file(j.out() / "recovered_000003.bmp"), b);
}

TEST(Scan, ExtensionFromTheDetectorLabelFromTheRow) {
  Bytes z = qmtest::filler(300);
  // A ZIP local header with compression method 8 at offset 8 and a 15-byte name length at 26
  // naming xl/workbook.xml; the end-of-central-directory record at 200 has a zero comment length
  // at 220, so the archive ends at byte 222.
  put(z, 0, {0x50, 0x4B, 0x03, 0x04});
  qmtest::le16(z, 8, 8);
  qmtest::le16(z, 26, 15);
  put(z, 30, "xl/workbook.xml");
  put(z, 200, {0x50, 0x4B, 0x05, 0x06});
  qmtest::le16(z, 220, 0);
  z.resize(222);
  Job j;
  j.run(concat({qmtest::filler(10), z}), {"docx"});
  // Only docx was selected, yet the file gets xlsx: the extension comes from the archive's content
  // while the message keeps the row's label.
  EXPECT_EQ(j.files(), (std::vector<std::string>{"recovered_000001.xlsx"}));
  EXPECT_EQ(j.reports[1].msg, "Ditemukan Word/Office+ZIP: recovered_000001.xlsx (222.0 B)");
}

TEST(Scan, NegativeStartIsSkipped) {
  Bytes image = qmtest::filler(100000);
  // An MP4 box's size field comes four bytes before its ftyp tag, so a tag at offset 2 puts the
  // box start before the image.
  put(image, 2, "ftyp");  // the box would start at -2
  Job j;
  j.run(image, {"mp4"});
  EXPECT_EQ(j.result, 0u);
}

TEST(Scan, LengthCutToTheSource) {
  Bytes image = concat({qmtest::filler(10), riff("WAVE", 1000)});
  // Cutting the image to 500 bytes leaves 490 of the 1008-byte WAV after the 10 filler bytes.
  image.resize(500);
  Job j;
  j.run(image, {"wav"});
  ASSERT_EQ(j.result, 1u);
  EXPECT_EQ(j.reports[1].msg, "Ditemukan Audio WAV: recovered_000001.wav (490.0 B)");
  EXPECT_EQ(std::filesystem::file_size(j.out() / "recovered_000001.wav"), 490u);
}

TEST(Scan, FilteredFileIsSkippedAsAWhole) {
  // A WAV holding a BMP inside: the WAV is measured and filtered out, the BMP inside is never
  // tried, and the BMP after it is found.
  Bytes wav = riff("WAVE", 2000);
  Bytes inner = qmtest::bmp_file(300);
  // The inner BMP is placed 100 bytes into the WAV, so it lies wholly inside the WAV's span.
  std::copy(inner.begin(), inner.end(), wav.begin() + 100);
  Bytes after = qmtest::bmp_file(5000);
  Job j;
  // A 3000-byte minimum rejects the 2008-byte WAV, and the scan goes on past its whole length
  // instead of the next byte.
  j.run(concat({wav, after}), ALL, 3000, 0);
  EXPECT_EQ(j.files(), (std::vector<std::string>{"recovered_000001.bmp"}));
  EXPECT_EQ(qmtest::read_file(j.out() / "recovered_000001.bmp"), after);

  // Limits are in bytes and a maximum of 0 sets no upper bound, as the {2009, 0} row shows; the
  // WAV is 2008 bytes and the trailing BMP is 5000.
  struct {
    std::int64_t min_b, max_b;
    std::uint64_t want;
  } limits[] = {
      {2008, 2008, 1},   // equal limits pass
      {2009, 0, 1},      // only the larger BMP
      {0, 2007, 0},      // max below both
      {5000, 4000, 0},   // max below min: nothing written
      {-5, 0, 2},        // negative min lets everything pass
      {0, -1, 0},        // negative max lets nothing pass
  };
  for (auto& l : limits) {
    Job k;
    k.run(concat({wav, after}), ALL, l.min_b, l.max_b);
    EXPECT_EQ(k.result, l.want) << l.min_b << " " << l.max_b;
  }
}

TEST(Scan, ChunkBoundaries) {
  // A signature straddling the end of the first chunk is found in the next one.
  Bytes image = qmtest::filler(CHUNK + 4096);
  Bytes w = riff("WAVE", 100);
  // Starts two bytes before the chunk end, so the RIFF tag itself is split across the two chunks.
  std::copy(w.begin(), w.end(), image.begin() + CHUNK - 2);
  Job j;
  j.run(image, {"wav"});
  EXPECT_EQ(j.result, 1u);
  EXPECT_EQ(qmtest::read_file(j.out() / "recovered_000001.wav"), w);
  // The second chunk starts OVERLAP bytes before CHUNK, which is what lets the split signature be
  // seen whole.
  EXPECT_EQ(j.reports[1].pos, CHUNK - OVERLAP);
}

TEST(Scan, ProgressEvery256MiBOnASparseImage) {
  qmtest::TempDir d("sparse");
  auto src = d.path / "sparse.bin";
  {
    std::ofstream o(src, std::ios::binary);
  }
  // The empty file is grown to 600 MiB without writing any data, so on file systems that support
  // sparse files the scan reads zeros without the test filling the disk.
  std::filesystem::resize_file(src, 600ull * 1048576);
  Job j;
  j.run_path(path_utf8(src), {"jpg"});
  auto m = j.messages();
  // At REPORT_STEP spacing, 600 MiB yields two progress messages between the start message and the
  // finish message, four in all.
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1], "Memindai...");
  EXPECT_EQ(m[2], "Memindai...");
  EXPECT_GE(j.reports[1].pos, REPORT_STEP);
  EXPECT_GE(j.reports[2].pos - j.reports[1].pos, REPORT_STEP);
  EXPECT_EQ(j.reports[3].pos, 600ull * 1048576);
}

TEST(Scan, StopFlagAndInterrupt) {
  Bytes image = concat({qmtest::bmp_file(100), qmtest::filler(CHUNK + 100), qmtest::bmp_file(100)});
  StopFlag stop;
  // The flag is set before the run, so the scan stops at once and nothing is written.
  stop.set();
  Job j;
  j.run(image, ALL, 0, 0, &stop);
  EXPECT_EQ(j.messages(), (std::vector<std::string>{"Mulai memindai...", "Dihentikan.", "Selesai. Total 0 file."}));

  // Set while a file is reported: the job ends before its next chunk.
  stop.clear();
  Job k;
  k.run(image, ALL, 0, 0, &stop, [&](const Report& r) {
    if (r.msg.rfind("Ditemukan", 0) == 0) stop.set();
  });
  EXPECT_EQ(k.result, 1u);
  EXPECT_EQ(k.messages().at(2), "Dihentikan.");
  EXPECT_EQ(k.messages().at(3), "Selesai. Total 1 file.");

  // Ctrl+C on the command line ends the job in the same order.
  Job c;
  c.run(image, ALL, 0, 0, nullptr, [&](const Report& r) {
    // The console interrupt is process-wide state, so it is reset right after the run to keep
    // later tests unaffected.
    if (r.msg.rfind("Ditemukan", 0) == 0) set_console_interrupt(true);
  });
  set_console_interrupt(false);
  EXPECT_EQ(c.result, 1u);
  EXPECT_EQ(c.messages().at(2), "Dihentikan.");
}

TEST(Scan, InterruptInsideALongDetectorEndsTheJob) {
  // A JPEG without an end: the detector would gather 80 MiB; the interrupt flag stops it.
  Bytes image = qmtest::filler(3 * 4194304);
  // FF D8 begins the JPEG, and FF DA with segment length 2 starts scan data straight away, leaving
  // the detector to read on through the filler.
  put(image, 0, {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02});
  // No StopFlag is given, so only the interrupt check inside the detector can end this run.
  set_console_interrupt(true);
  Job j;
  j.run(image, {"jpg"}, 0, 0, nullptr);
  set_console_interrupt(false);
  EXPECT_EQ(j.messages(), (std::vector<std::string>{"Mulai memindai...", "Dihentikan.", "Selesai. Total 0 file."}));
}

TEST(Scan, SecondJobNeverReplacesTheFirstJobsFiles) {
  Bytes first = qmtest::bmp_file(100), second = qmtest::bmp_file(120);
  Job j;
  j.run(first);
  auto src = j.dir.path / "image.bin";
  qmtest::write_file(src, second);
  j.run_path(path_utf8(src));
  // The second run's BMP gets the same counter-based name, so it is written with a " (1)" suffix
  // instead of overwriting the first run's file.
  EXPECT_EQ(j.files(), (std::vector<std::string>{"recovered_000001 (1).bmp", "recovered_000001.bmp"}));
  EXPECT_EQ(j.reports[1].msg, "Ditemukan Foto BMP: recovered_000001 (1).bmp (120.0 B)");
  EXPECT_EQ(qmtest::read_file(j.out() / "recovered_000001.bmp"), first);
}

TEST(Scan, FailuresReachTheCaller) {
  Job j;
  EXPECT_THROW(j.run_path(path_utf8(j.dir.path / "missing.img")), std::system_error);
  // The open fails before the start report is sent, so no callback runs.
  EXPECT_TRUE(j.reports.empty());

  qmtest::write_file(j.dir.path / "file", {1});
  // Both the source and the output path are unusable here, because the output sits under a regular
  // file; the failure still reaches the caller as std::system_error.
  EXPECT_THROW(scan_and_export(path_utf8(j.dir.path / "missing.img"), path_utf8(j.dir.path / "file" / "sub"), ALL, 0,
                               0),
               std::system_error);
}

TEST(Scan, UnknownSizeKeepsDeclaredLength) {
  // A raw volume may give no size: the declared length stands in the message, and the copy ends
  // with the data.
  struct NoSize : qmtest::MemHandle {
    using MemHandle::MemHandle;
    // Throwing here imitates a source whose size cannot be queried.
    std::uint64_t seek_end() override { throw std::runtime_error("no size"); }
  };
  Bytes image = concat({qmtest::filler(10), riff("WAVE", 1000)});
  image.resize(510);
  NoSize h(image);
  qmtest::TempDir d("nosize");
  std::vector<Report> reports;
  auto n = scan_handle(h, d.path, {"wav"}, 0, 0,
                       [&](std::uint64_t p, std::uint64_t s, std::uint64_t c, const std::string& m) {
                         reports.push_back({p, s, c, m});
                       },
                       nullptr);
  ASSERT_EQ(n, 1u);
  // With no size known, the message uses the RIFF header's 1008 bytes, while the copy stops at the
  // 500 bytes present after the filler.
  EXPECT_EQ(reports[1].msg, "Ditemukan Audio WAV: recovered_000001.wav (1008.0 B)");
  // A size of 0 in the report marks that the total is unknown.
  EXPECT_EQ(reports[1].size, 0u);
  EXPECT_EQ(std::filesystem::file_size(d.path / "recovered_000001.wav"), 500u);
}
