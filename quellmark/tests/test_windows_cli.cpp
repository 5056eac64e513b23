// The Windows command-line program run as a user runs it: a separate process started with a wide
// command line, writing into folders whose names are not ASCII.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "carving_manifest.hpp"
#include "mem_source.hpp"
#include "sha256.hpp"
#include "source/paths.hpp"

using namespace quellmark;

namespace {

struct ProgramRun {
  DWORD status = 0;
  std::string out, err;
};

// One argument quoted for CommandLineToArgvW: backslashes only double before a quote.
std::wstring quote(const std::wstring& a) {
  std::wstring q = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

// Console programs write text-mode lines (CR LF); compare them as plain lines.
std::string slurp_lines(const fs::path& p) {
  Bytes b = qmtest::read_file(p);
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (!(b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n')) s += static_cast<char>(b[i]);
  return s;
}

// Runs the program to its end; while it runs, `during` is called with its process (if given).
ProgramRun run_program(const std::vector<std::string>& args, const fs::path& logs,
                       const std::function<void(const PROCESS_INFORMATION&, const fs::path&)>& during = {}) {
  std::wstring cmd = quote(utf8_to_wide(QM_BIN));
  for (const auto& a : args) cmd += L" " + quote(utf8_to_wide(a));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const fs::path out_p = logs / "stdout.txt", err_p = logs / "stderr.txt";
  HANDLE out = CreateFileW(out_p.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileW(err_p.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  EXPECT_NE(err, INVALID_HANDLE_VALUE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  ProgramRun r;
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    if (during) during(pi, out_p);
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &r.status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    ADD_FAILURE() << "cannot start " << QM_BIN << ": " << GetLastError();
    r.status = 255;
  }
  CloseHandle(out);
  CloseHandle(err);
  r.out = slurp_lines(out_p);
  r.err = slurp_lines(err_p);
  return r;
}

// Every file of the sample back byte for byte, in order, with nothing else in the folder.
void expect_sample_files(const fs::path& dest, const std::vector<qmtest::CarvingRow>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "recovered_%06zu.%s", i + 1, rows[i].ext.c_str());
    Bytes got = qmtest::read_file(dest / name);
    EXPECT_EQ(got.size(), rows[i].length) << name;
    EXPECT_EQ(qmtest::sha256_hex(got), rows[i].sha) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), {}), static_cast<long>(rows.size()));
}

const char* ALL_KINDS = "jpg,png,bmp,gif,pdf,docx,mp4,avi,mkv,wav";

}  // namespace

// A carving job of every kind on the sample image into a destination whose folder names are not
// ASCII; the final line names the destination unchanged.
TEST(WinCli, CarvingJobRestoresEveryFile) {
  const auto rows = qmtest::carving_manifest();
  ASSERT_FALSE(rows.empty());
  qmtest::TempDir logs("wincli_carve");
  const std::string dest = path_utf8(logs.path / u8path("hasil pemulihan ü/写真 😀"));
  ProgramRun r = run_program({std::string(QM_FIXTURES) + "/sample.img", dest, ALL_KINDS}, logs.path);
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string last = "Selesai. " + std::to_string(rows.size()) + " file -> " + dest + "\n";
  ASSERT_GE(r.out.size(), last.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
  EXPECT_NE(r.out.find("  Mulai memindai..."), std::string::npos) << r.out;
  expect_sample_files(u8path(dest), rows);
}

// The same job with the sample behind a raw volume path (CI points Wine's drive Q at it).
TEST(WinCli, CarvingJobFromRawVolume) {
  const char* image = std::getenv("QM_RAW_IMAGE");
  if (!image || std::string(image).find("sample.img") == std::string::npos)
    GTEST_SKIP() << "no raw volume \\\\.\\Q: prepared with the sample image";
  qmtest::TempDir logs("wincli_raw");
  const std::string dest = path_utf8(logs.path / u8path("dari volume"));
  ProgramRun r = run_program({"\\\\.\\Q:", dest, ALL_KINDS}, logs.path);
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  expect_sample_files(u8path(dest), qmtest::carving_manifest());
}

// A second job into the same folder numbers from 1 again and never replaces the first job's files.
TEST(WinCli, SecondJobKeepsTheFirstJobsFiles) {
  const auto rows = qmtest::carving_manifest();
  qmtest::TempDir logs("wincli_twice");
  const std::string dest = path_utf8(logs.path / u8path("çift"));
  for (int run = 0; run < 2; ++run) {
    ProgramRun r = run_program({std::string(QM_FIXTURES) + "/sample.img", dest, "bmp"}, logs.path);
    ASSERT_EQ(r.status, 0u) << r.out << r.err;
  }
  std::size_t bmps = 0;
  for (const auto& row : rows) bmps += row.ext == "bmp";
  ASSERT_GT(bmps, 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(u8path(dest)), {}), static_cast<long>(2 * bmps));
}

TEST(WinCli, UsageAndFailures) {
  qmtest::TempDir logs("wincli_fail");
  ProgramRun usage = run_program({"--help"}, logs.path);
  EXPECT_EQ(usage.status, 1u);
  EXPECT_NE(usage.out.find("   jenis: jpg png bmp gif pdf docx mp4 avi mkv wav\n"), std::string::npos) << usage.out;

  ProgramRun missing = run_program({path_utf8(logs.path / u8path("tidak ada é.img")), path_utf8(logs.path / "out"), "jpg"},
                            logs.path);
  EXPECT_EQ(missing.status, 1u);
  EXPECT_NE(missing.err.find("tidak ada é.img"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out.find("Selesai. "), std::string::npos) << missing.out;
}

// Ctrl+C on the console ends a long scan in order: the handler sets the flag, the job reports
// "Dihentikan.", the program prints its final line and ends with status 0. Without the handler
// the default one would end the process with STATUS_CONTROL_C_EXIT.
TEST(WinCli, CtrlCEndsTheScanInOrder) {
  qmtest::TempDir logs("wincli_break");
  const fs::path big = logs.path / u8path("kosong 16G.img");
  {
    HANDLE h = CreateFileW(big.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = 16ll << 30;  // sparse: scanning it takes far longer than the test waits
    ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
  }
  // The program must share a console with this test to receive its events.
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console to share: " << GetLastError();
  // This test process receives the event too; it only ignores it.
  SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  bool sent = false;
  DWORD send_error = 0;
  const std::string dest = path_utf8(logs.path / "out");
  ProgramRun r = run_program({path_utf8(big), dest, "jpg"}, logs.path,
                             [&](const PROCESS_INFORMATION&, const fs::path& out) {
                               for (int i = 0; i < 1000; ++i) {
                                 if (slurp_lines(out).find("Mulai memindai") != std::string::npos) break;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               }
                               sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
                               if (!sent) send_error = GetLastError();
                             });
  ASSERT_TRUE(sent) << send_error;
  EXPECT_EQ(r.status, 0u) << std::hex << r.status << "\n" << r.out << r.err;
  EXPECT_NE(r.out.find("  Dihentikan."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Selesai. 0 file -> " + dest + "\n"), std::string::npos) << r.out;
}

#ifdef QM_HAVE_UNDELETE
namespace {

struct DeletedFile {
  std::string rel;  // folders and name joined by "\"
  std::uint64_t size = 0;
  std::string sha;
  bool intact = false;  // the manifest says the content comes back unchanged
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> f;
  std::size_t from = 0;
  for (;;) {
    std::size_t tab = line.find('\t', from);
    f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return f;
    from = tab + 1;
  }
}

// data/ntfs/manifest.tsv: image, path, size, sha256, recoverable (yes/no); a header line first.
std::vector<DeletedFile> ntfs_manifest(const std::string& image) {
  std::ifstream in(u8path(std::string(QM_TEST_DATA) + "/ntfs/manifest.tsv"));
  std::vector<DeletedFile> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    auto f = split_tabs(line);
    if (f.size() < 5 || f[0] != image) continue;
    rows.push_back({f[1], std::stoull(f[2]), f[3], f[4] == "yes"});
  }
  return rows;
}

// data/exfat/<image>.tsv: parent path, name, size, sha256, contiguous (1/0).
std::vector<DeletedFile> exfat_manifest(const std::string& image) {
  std::ifstream in(u8path(std::string(QM_TEST_DATA) + "/exfat/" + image + ".tsv"));
  std::vector<DeletedFile> rows;
  std::string line;
  while (std::getline(in, line)) {
    auto f = split_tabs(line);
    if (f.size() < 5) continue;
    rows.push_back({f[0].empty() ? f[1] : f[0] + "\\" + f[1], std::stoull(f[2]), f[3], f[4] == "1"});
  }
  return rows;
}

fs::path below(const fs::path& dest, const std::string& rel) {
  fs::path p = dest;
  std::size_t from = 0;
  for (;;) {
    std::size_t cut = rel.find('\\', from);
    p /= u8path(rel.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
    if (cut == std::string::npos) return p;
    from = cut + 1;
  }
}

// Every intact file back byte for byte under its own name and rebuilt folders; empty files never.
void expect_restored(const fs::path& dest, const std::vector<DeletedFile>& rows) {
  std::size_t checked = 0;
  for (const auto& row : rows) {
    const fs::path p = below(dest, row.rel);
    if (row.size == 0) {
      EXPECT_FALSE(fs::exists(p)) << row.rel;
      continue;
    }
    if (!row.intact) continue;
    ASSERT_TRUE(fs::is_regular_file(p)) << row.rel;
    EXPECT_EQ(qmtest::sha256_hex(qmtest::read_file(p)), row.sha) << row.rel;
    ++checked;
  }
  EXPECT_GT(checked, 2u);
}

}  // namespace

TEST(WinCli, NtfsUndeleteJobRestoresEveryFileWithItsFolders) {
  const auto rows = ntfs_manifest("ntfs_c4k");
  ASSERT_FALSE(rows.empty());
  qmtest::TempDir logs("wincli_ntfs");
  const std::string dest = path_utf8(logs.path / u8path("dipulihkan é"));
  ProgramRun r = run_program({"--undelete", "ntfs", std::string(QM_FIXTURES) + "/ntfs_c4k.img", dest, "semua"},
                             logs.path);
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  EXPECT_NE(r.out.find("\nSelesai. "), std::string::npos) << r.out;
  expect_restored(u8path(dest), rows);
}

TEST(WinCli, ExfatUndeleteJobRestoresEveryFileWithItsFolders) {
  const auto rows = exfat_manifest("exfat_c4k");
  ASSERT_FALSE(rows.empty());
  qmtest::TempDir logs("wincli_exfat");
  const std::string dest = path_utf8(logs.path / u8path("exFAT 😀"));
  ProgramRun r = run_program({"--undelete", "exfat", std::string(QM_FIXTURES) + "/exfat_c4k.img", dest, "semua"},
                             logs.path);
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  expect_restored(u8path(dest), rows);
}

// The NTFS job with its volume behind a raw volume path (CI points Wine's drive R at the image).
TEST(WinCli, NtfsUndeleteJobFromRawVolume) {
  const char* image = std::getenv("QM_RAW_NTFS_IMAGE");
  if (!image || std::string(image).find("ntfs_c4k.img") == std::string::npos)
    GTEST_SKIP() << "no raw volume \\\\.\\R: prepared with the NTFS image";
  qmtest::TempDir logs("wincli_ntfs_raw");
  const std::string dest = path_utf8(logs.path / u8path("dari volume"));
  ProgramRun r = run_program({"--undelete", "ntfs", "\\\\.\\R:", dest, "semua"}, logs.path);
  ASSERT_EQ(r.status, 0u) << r.out << r.err;
  expect_restored(u8path(dest), ntfs_manifest("ntfs_c4k"));
}
#endif
