// The whole registration against a real Windows registry: keys made with the Win32 API, the
// steps run through the installer's own registry layer, values read back with the Win32 API.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "autocad.hpp"
#include "excel.hpp"
#include "test_util.hpp"

using namespace install_solvane;
using namespace install_solvane::testing;

namespace {

const wchar_t* const AUTOCAD = L"Software\\Autodesk\\AutoCAD";
const wchar_t* const OFFICE = L"Software\\Microsoft\\Office";
const std::wstring XLAM_VALUE = L"/R \"C:\\solvane2027\\VBA\\solvane2027.xlam\"";

// Wine's ntdll exports wine_get_version and the Windows one does not, so this tells a Wine prefix
// apart from a real user's registry.
bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

struct Value {
  DWORD type;
  std::wstring text;
  bool operator==(const Value&) const = default;
};

// Creates the key and any missing parents under HKEY_CURRENT_USER. A failed ASSERT returns only
// from this helper, though gtest still fails the test. A null name just creates the key. REG_DWORD
// always stores 7. Text is stored with its terminating null counted in the size.
void set(const std::wstring& key, const wchar_t* name, const Value& v) {
  HKEY h;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  if (name) {
    if (v.type == REG_DWORD) {
      DWORD n = 7;
      ASSERT_EQ(RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n), ERROR_SUCCESS);
    } else {
      ASSERT_EQ(RegSetValueExW(h, name, 0, v.type, reinterpret_cast<const BYTE*>(v.text.c_str()),
                               static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
  }
  RegCloseKey(h);
}

void make_key(const std::wstring& key) { set(key, nullptr, {}); }

// Every key below root with its values, as the registry holds them.
using Snapshot = std::map<std::wstring, std::map<std::wstring, Value>>;

// Adds path and every key below it to out, each under its full path. A key that cannot be opened
// adds no entry, which is how reg_get tells a missing key from an empty one.
void dump(HKEY parent, const std::wstring& path, Snapshot& out) {
  HKEY h;
  if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return;
  auto& values = out[path];
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD name_len = 16384, type = 0, size = 0;
    // The first call only asks for the data size. name_len is reset before the second call because
    // each call overwrites it.
    if (RegEnumValueW(h, i, name, &name_len, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size + 2);
    name_len = 16384;
    RegEnumValueW(h, i, name, &name_len, nullptr, &type, data.data(), &size);
    // The data is read as wide text whatever its type. A stored null stays in the text, and a
    // DWORD appears as its raw bytes.
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    values[name] = {type, text};
  }
  // Subkey names are collected and the key is closed before recursing, because each child is
  // reopened from parent by its joined path.
  std::vector<std::wstring> subs;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD len = 256;
    if (RegEnumKeyExW(h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subs.emplace_back(name, len);
  }
  RegCloseKey(h);
  for (const auto& s : subs) dump(parent, path + L"\\" + s, out);
}

Snapshot snapshot() {
  Snapshot s;
  dump(HKEY_CURRENT_USER, AUTOCAD, s);
  dump(HKEY_CURRENT_USER, OFFICE, s);
  return s;
}

// A value read back with the Win32 API; type 0 when it does not exist.
Value reg_get(const std::wstring& key, const wchar_t* name) {
  Snapshot s;
  dump(HKEY_CURRENT_USER, key, s);
  auto k = s.find(key);
  if (k == s.end()) return {0, L"<no key>"};
  auto v = k->second.find(name);
  if (v == k->second.end()) return {0, L"<no value>"};
  Value got = v->second;
  // Removes one stored terminating null so the text compares equal to the plain literals.
  if (!got.text.empty() && got.text.back() == L'\0') got.text.pop_back();
  return got;
}

std::wstring general(const std::wstring& version, const std::wstring& product, const std::wstring& profile) {
  return std::wstring(AUTOCAD) + L"\\" + version + L"\\" + product + L"\\Profiles\\" + profile + L"\\General";
}

std::wstring options(const std::wstring& version) {
  return std::wstring(OFFICE) + L"\\" + version + L"\\Excel\\Options";
}

// rfind from position 0 matches only at the start, so this counts the lines that begin with
// prefix.
std::size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

class RealRegistry : public ::testing::Test {
 protected:
  // Outside Wine the test is skipped before anything is touched. Otherwise both trees are deleted
  // first, so leftovers cannot change the results. APPDATA gets a folder name with a non-ASCII
  // letter.
  void SetUp() override {
    if (!running_under_wine())
      GTEST_SKIP() << "writes the user's AutoCAD and Office keys: runs only in Wine's throwaway prefix";
    RegDeleteTreeW(HKEY_CURRENT_USER, AUTOCAD);
    RegDeleteTreeW(HKEY_CURRENT_USER, OFFICE);
    product = make_product(tmp.path);
    appdata = tmp.path / fs::path(L"Roaming \u00FC");
    set_env("APPDATA", appdata);
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, AUTOCAD);
    RegDeleteTreeW(HKEY_CURRENT_USER, OFFICE);
    unset_env("APPDATA");
  }
  // Both steps run even when the first one fails, because each result is stored before the two are
  // combined.
  bool run(LogLines& log) {
    Host host{system_registry(), product};
    bool a = install_autocad(log.fn(), host);
    bool e = install_excel(log.fn(), host);
    return a && e;
  }

  TempDir tmp;
  fs::path product, appdata;
};

}  // namespace

// A's ACAD is an expandable string with an empty entry and a blank entry. B already names the
// product folder in a different case and spacing. C stores ACAD as a DWORD, and one profile has no
// General key. For Office, 16.0 holds two add-ins, 15.0 lacks Options, 14.0 has a gap at OPEN and
// 11.0 already has the add-in in capitals.
TEST_F(RealRegistry, RegistersEveryProfileAndVersionOnceAndASecondRunChangesNothing) {
  ASSERT_TRUE(system_registry().available());
  const std::wstring A = general(L"R24.3", L"ACAD-7101:409", L"<<Unnamed Profile>>");
  const std::wstring B = general(L"R25.0", L"ACAD-8101:409", L"Profil \u00FC \U0001F600");
  set(A, L"ACAD", {REG_EXPAND_SZ, L"%ProgramFiles%\\Autodesk\\Support;;C:\\Tools; "});
  set(B, L"ACAD", {REG_SZ, L"C:\\Lib; c:\\SOLVANE2027\\ "});
  set(B, L"TRUSTEDPATHS", {REG_SZ, L"c:\\solvane2027\\"});
  const std::wstring C = general(L"R25.0", L"ACAD-8101:409", L"Angka");
  set(C, L"ACAD", {REG_DWORD, L""});
  set(C, L"TRUSTEDPATHS", {REG_SZ, L"C:\\SOLVANE2027"});
  make_key(std::wstring(AUTOCAD) + L"\\R25.0\\ACAD-8101:409\\Profiles\\Tanpa General");

  set(options(L"16.0"), L"OPEN", {REG_SZ, L"/R \"C:\\Other\\one.xlam\""});
  set(options(L"16.0"), L"OPEN1", {REG_SZ, L"\"C:\\Other\\two.xlam\""});
  make_key(std::wstring(OFFICE) + L"\\15.0\\Excel");                        // no Options key yet
  set(options(L"14.0"), L"OPEN1", {REG_SZ, L"/R \"C:\\gap.xlam\""});       // OPEN missing
  set(options(L"11.0"), L"OPEN", {REG_SZ, L"/R /M \"D:\\Lama\\SOLVANE2027.XLAM\""});
  make_key(std::wstring(OFFICE) + L"\\12.0\\Word");                         // no Excel: no version
  make_key(std::wstring(OFFICE) + L"\\Common\\Excel");                      // not a version

  const fs::path doc = appdata / "Autodesk" / "AutoCAD 2025" / "R25.0" / "enu" / "Support" / "acaddoc.lsp";
  put(doc, "(princ)\r\n" + std::string(LOADER_MARK) + "\r\n(load \"x\")\r\n" + std::string(LOADER_END) + "\r\n");

  EXPECT_EQ(find_excel_versions(), (std::vector<std::string>{"16.0", "15.0", "14.0", "11.0"}));

  LogLines first;
  EXPECT_TRUE(run(first));
  const Value SZ_ADDED_TRUST{REG_SZ, L"C:\\solvane2027\\..."};
  // A's ACAD becomes REG_SZ with the empty and blank entries dropped and the product folder
  // appended, and %ProgramFiles% stays unexpanded. 14.0 is filled at the OPEN gap and its OPEN1 is
  // left alone.
  struct Expect {
    std::wstring key;
    const wchar_t* name;
    Value want;
  } expected[] = {
      {A, L"ACAD", {REG_SZ, L"%ProgramFiles%\\Autodesk\\Support;C:\\Tools;C:\\solvane2027"}},
      {A, L"TRUSTEDPATHS", SZ_ADDED_TRUST},
      {B, L"ACAD", {REG_SZ, L"C:\\Lib; c:\\SOLVANE2027\\ "}},
      {B, L"TRUSTEDPATHS", {REG_SZ, L"c:\\solvane2027\\;C:\\solvane2027\\..."}},
      {C, L"TRUSTEDPATHS", {REG_SZ, L"C:\\SOLVANE2027"}},
      {options(L"16.0"), L"OPEN", {REG_SZ, L"/R \"C:\\Other\\one.xlam\""}},
      {options(L"16.0"), L"OPEN2", {REG_SZ, XLAM_VALUE}},
      {options(L"15.0"), L"OPEN", {REG_SZ, XLAM_VALUE}},
      {options(L"14.0"), L"OPEN", {REG_SZ, XLAM_VALUE}},
      {options(L"14.0"), L"OPEN1", {REG_SZ, L"/R \"C:\\gap.xlam\""}},
      {options(L"11.0"), L"OPEN1", {0, L"<no value>"}},
  };
  for (const auto& e : expected) {
    Value got = reg_get(e.key, e.name);
    EXPECT_EQ(got.type, e.want.type) << fs::path(e.key).string() << " " << fs::path(e.name).string();
    EXPECT_TRUE(got.text == e.want.text) << fs::path(e.key).string() << " " << fs::path(e.name).string() << ": "
                                         << fs::path(got.text).string();
  }
  // C's ACAD keeps its DWORD type, and the failure to set it is logged once.
  EXPECT_EQ(reg_get(C, L"ACAD").type, static_cast<DWORD>(REG_DWORD));
  // No General key is created for the profile without one, and no Options key for 12.0.
  EXPECT_EQ(reg_get(std::wstring(AUTOCAD) + L"\\R25.0\\ACAD-8101:409\\Profiles\\Tanpa General\\General", L"ACAD").text,
            L"<no key>");
  EXPECT_EQ(reg_get(std::wstring(OFFICE) + L"\\12.0\\Excel\\Options", L"OPEN").text, L"<no key>");

  // B's label as UTF-8 bytes, which is the form the log lines use.
  const std::string label_b = "R25.0\\ACAD-8101:409\\Profil \xC3\xBC \xF0\x9F\x98\x80";
  const auto& l1 = first.lines;
  auto has = [&](const std::vector<std::string>& lines, const std::string& s) {
    return std::find(lines.begin(), lines.end(), s) != lines.end();
  };
  EXPECT_TRUE(has(l1, "  = Support path sudah ada (" + label_b + ")"));
  EXPECT_TRUE(has(l1, "  + TRUSTEDPATHS (" + label_b + ")"));
  EXPECT_TRUE(has(l1, "  + Terdaftar di Office 16.0  (OPEN2)"));
  EXPECT_TRUE(has(l1, "  = Add-in sudah terdaftar di Office 11.0"));
  EXPECT_EQ(count_prefix(l1, "  ! Gagal set support path (R25.0\\ACAD-8101:409\\Angka): "), 1u);
  // The block was removed from the file under the non-ASCII APPDATA, and exactly one file was
  // reported as cleaned.
  EXPECT_EQ(get(doc), "(princ)");
  EXPECT_EQ(count_prefix(l1, "  ~ Loader acaddoc.lsp lama dibersihkan: "), 1u);

  // The second run finds everything in place: only "=" lines, and not one value differs.
  const Snapshot before = snapshot();
  LogLines second;
  EXPECT_TRUE(run(second));
  EXPECT_TRUE(snapshot() == before);
  EXPECT_EQ(count_prefix(second.lines, "  + "), 0u);
  EXPECT_EQ(count_prefix(second.lines, "  ~ "), 0u);
  // There are two support-path "=" lines, for A and B, three TRUSTEDPATHS lines for A, B and C,
  // and four Excel versions.
  EXPECT_EQ(count_prefix(second.lines, "  = Support path sudah ada ("), 2u);
  EXPECT_EQ(count_prefix(second.lines, "  = TRUSTEDPATHS sudah ada ("), 3u);
  EXPECT_EQ(count_prefix(second.lines, "  = Add-in sudah terdaftar di Office "), 4u);
}

// With nothing of AutoCAD or Excel in the registry, both steps say so and write nothing.
TEST_F(RealRegistry, NothingInstalledWritesNothing) {
  // Both steps find nothing to change, and the empty snapshot shows neither one created a key.
  LogLines log;
  EXPECT_FALSE(run(log));
  EXPECT_TRUE(snapshot().empty());
  EXPECT_EQ(count_prefix(log.lines, "  ! Profil AutoCAD tidak ditemukan di registry."), 2u);
  EXPECT_EQ(count_prefix(log.lines, "  ! Excel tidak ditemukan di registry"), 1u);
}
