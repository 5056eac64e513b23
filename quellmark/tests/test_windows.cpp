// Windows-only behaviour of the source layer, checked on the real Win32 API (under Wine in CI).
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "source/aligned_reader.hpp"
#include "source/handle.hpp"
#include "source/paths.hpp"
#include "source/stop.hpp"

using namespace quellmark;

namespace {

Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + seed + i / 509) & 0xFF);
  return b;
}

Bytes read_at(AlignedReader& r, std::uint64_t pos, std::uint64_t n) {
  r.seek(pos);
  Buffer b = r.read(n);
  return Bytes(b.begin(), b.end());
}

// A fresh folder under the user's temporary folder, removed with everything in it.
struct TempDir {
  fs::path dir;
  explicit TempDir(const std::string& utf8_name) {
    dir = fs::temp_directory_path() / u8path(utf8_name);
    fs::remove_all(dir);
    ensure_dir(dir);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace

// An image file big larger than 4 GiB (sparse) opened by its UTF-8 name through CreateFileW:
// its size, and reads that start and end inside one sector, below and above the 32-bit limit.
TEST(WinSource, ImageFileThroughCreateFileW) {
  TempDir tmp("qm_wine_источник");
  const fs::path img = tmp.dir / u8path("диск €.img");
  const std::uint64_t big = 5ull << 30;
  const Bytes head = pattern(4096, 1), tail = pattern(1500, 2);
  {
    HANDLE h = CreateFileW(img.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD put = 0, ret = 0;
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ret, nullptr);  // a hint only
    ASSERT_TRUE(WriteFile(h, head.data(), static_cast<DWORD>(head.size()), &put, nullptr));
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(big);
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(WriteFile(h, tail.data(), static_cast<DWORD>(tail.size()), &put, nullptr));
    CloseHandle(h);
  }

  SourceFile f(path_utf8(img));
  EXPECT_EQ(try_size(f), big + tail.size());
  EXPECT_EQ(f.tell(), 0u);
  AlignedReader r(f);

  struct Case {
    std::uint64_t pos, n;
    Bytes want;
  } cases[] = {
      {700, 10, Bytes(head.begin() + 700, head.begin() + 710)},          // inside sector 1
      {510, 4, Bytes(head.begin() + 510, head.begin() + 514)},           // across sectors 0 and 1
      {big + 700, 10, Bytes(tail.begin() + 700, tail.begin() + 710)},    // inside one sector past 4 GiB
      {big + 1400, 1000, Bytes(tail.begin() + 1400, tail.end())},        // cut at the end
      {big - 8, 16, [&] { Bytes b(8, 0); b.insert(b.end(), tail.begin(), tail.begin() + 8); return b; }()},
      {big + tail.size(), 1, {}},                                        // at the end
      {big * 2, 512, {}},                                                // big past it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_at(r, c.pos, c.n), c.want) << "pos " << c.pos;
    EXPECT_EQ(r.tell(), c.pos + c.want.size()) << "pos " << c.pos;
  }
  r.close();
  EXPECT_FALSE(f.is_open());
}

TEST(WinSource, MissingImageFailsWithTheSystemError) {
  TempDir tmp("qm_wine_missing");
  try {
    SourceFile f(path_utf8(tmp.dir / u8path("nicht-da ß.img")));
    FAIL() << "opened a file that does not exist";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(std::string(e.what()).find("nicht-da ß.img"), std::string::npos) << e.what();
  }
}

// A raw volume path (\\.\Q:) whose device is an image file: CI points the Wine prefix's drive Q
// at QM_RAW_IMAGE before this runs. Reads through the volume must equal reads of the file.
TEST(WinSource, RawVolumePathReadsLikeItsImage) {
  const char* image = std::getenv("QM_RAW_IMAGE");
  if (!image || !*image) GTEST_SKIP() << "QM_RAW_IMAGE not set: no raw volume prepared";
  std::unique_ptr<SourceFile> vol;
  try {
    vol = std::make_unique<SourceFile>("\\\\.\\Q:");
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "\\\\.\\Q: cannot be opened here: " << e.what();
  }
  SourceFile file(image);
  const std::uint64_t size = try_size(file);
  ASSERT_GT(size, 4096u);
  EXPECT_EQ(try_size(*vol), size);
  AlignedReader rv(*vol), rf(file);
  for (std::uint64_t pos : {std::uint64_t{0}, std::uint64_t{700}, std::uint64_t{510}, size / 2 + 3, size - 5}) {
    for (std::uint64_t n : {std::uint64_t{1}, std::uint64_t{10}, std::uint64_t{4}, std::uint64_t{3000}}) {
      Bytes a = read_at(rv, pos, n), b = read_at(rf, pos, n);
      ASSERT_FALSE(b.empty());
      EXPECT_EQ(a, b) << "pos " << pos << " n " << n;
    }
  }
  EXPECT_TRUE(read_at(rv, size, 512).empty());
}

// The system drive as a raw volume: opened read-only where the system allows it (Wine does,
// Windows only for administrators). Wine cannot read a drive backed by a folder; the failure must
// then reach the caller as a system error, and the size must fall back to 0 instead of throwing.
TEST(WinSource, SystemDriveVolumeOpensForReading) {
  wchar_t windir[MAX_PATH] = {};
  ASSERT_GT(GetWindowsDirectoryW(windir, MAX_PATH), 2u);
  std::string vol = std::string("\\\\.\\") + static_cast<char>(windir[0]) + ":";
  std::unique_ptr<SourceFile> f;
  try {
    f = std::make_unique<SourceFile>(vol);
  } catch (const std::system_error& e) {
    GTEST_SKIP() << vol << " cannot be opened here: " << e.what();
  }
  EXPECT_TRUE(f->is_open());
  const std::uint64_t size = try_size(*f);
  AlignedReader r(*f);
  r.seek(700);
  try {
    Buffer b = r.read(10);
    EXPECT_EQ(b.size(), 10u);
    if (size) {
      EXPECT_GT(size, 1u << 20);
    }
  } catch (const std::system_error& e) {
    EXPECT_NE(e.code().value(), 0) << e.what();
    EXPECT_EQ(size, 0u);
  }
}

// Names outside ASCII, folders included, go to the file system as the intended UTF-16 names
// (checked with the wide API) and come back unchanged as UTF-8.
TEST(WinPaths, NonAsciiNamesWrittenAndReadBack) {
  TempDir tmp("qm_wine_名前");
  struct Case {
    std::string folder, file;
    std::wstring wide_folder, wide_file, wide_second;
  } cases[] = {
      {"Fotoğraflar", "résumé €.txt", L"Fotoğraflar", L"résumé €.txt", L"résumé € (1).txt"},
      {"Документы/Подпапка", "фото_001.jpg", L"Документы\\Подпапка", L"фото_001.jpg", L"фото_001 (1).jpg"},
      {"日本語/写真", "写真 1.png", L"日本語\\写真", L"写真 1.png", L"写真 1 (1).png"},
      {"emoji 😀", "😀 ἀρχεῖο.pdf", L"emoji 😀", L"😀 ἀρχεῖο.pdf", L"😀 ἀρχεῖο (1).pdf"},
  };
  unsigned seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path dir = tmp.dir / u8path(c.folder);
    ensure_dir(dir);
    const Bytes data = pattern(777 + seed, seed);
    ++seed;
    fs::path got_first, got_second;
    for (fs::path* got : {&got_first, &got_second}) {
      auto [out, path] = create_free(dir / u8path(c.file));
      out.write(data);
      out.close();
      *got = path;
    }

    // The wide API sees exactly the intended names.
    const std::wstring wdir = tmp.dir.wstring() + L"\\" + c.wide_folder;
    for (const std::wstring& name : {c.wide_file, c.wide_second}) {
      DWORD attr = GetFileAttributesW((wdir + L"\\" + name).c_str());
      EXPECT_NE(attr, INVALID_FILE_ATTRIBUTES) << path_utf8(fs::path(name));
    }
    EXPECT_EQ(got_second.filename().wstring(), c.wide_second);

    // Listing the folder gives the UTF-8 names back.
    std::set<std::string> listed;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) listed.insert(path_utf8(e.path().filename()));
    EXPECT_EQ(listed, (std::set<std::string>{c.file, path_utf8(got_second.filename())}));

    // The source layer opens them by their UTF-8 names.
    for (const fs::path& p : {got_first, got_second}) {
      SourceFile f(path_utf8(p));
      AlignedReader r(f);
      EXPECT_EQ(read_at(r, 0, 100000), data);
    }
  }
}

TEST(WinConsole, InterruptHandlerInstalledAndCalled) {
  set_console_interrupt(false);
  install_console_interrupt();
  ASSERT_TRUE(console_interrupt_installed());
  // Deliver a real Ctrl+C: it needs a console of our own (Wine starts the tests without one that
  // takes events). Without our handler the default one would end the process here.
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console to send Ctrl+C to: " << GetLastError();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  for (int i = 0; i < 250 && !console_interrupted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(console_interrupted());
  set_console_interrupt(false);
}
