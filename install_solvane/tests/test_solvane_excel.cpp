/*
 * Tests the Excel step against MemRegistry, a registry kept in memory. It covers finding Excel
 * versions under the Office key, choosing the OPEN slot in each version's Options key, and the log
 * lines and result of install_excel. Tests set MemRegistry flags to force failures and read its
 * writes counter to show when nothing was written. TearDown checks that no key was left open.
 */
#include <gtest/gtest.h>

#include "excel.hpp"
#include "memory_registry.hpp"
#include "test_util.hpp"

using namespace install_solvane;
using namespace install_solvane::testing;
using Lines = std::vector<std::string>;

namespace {

// The value names the fixed folder C:\solvane2027, even though the file check looks under the
// temporary product_root.
const std::string OFFICE = "Software\\Microsoft\\Office\\";
const std::string VALUE = "/R \"C:\\solvane2027\\VBA\\solvane2027.xlam\"";

std::string options(const std::string& v) { return OFFICE + v + "\\Excel\\Options"; }
RegValue sz(const std::string& s) { return {RegValue::Type::String, s, 0}; }

class ExcelSteps : public ::testing::Test {
 protected:
  void SetUp() override { host.product_root = make_product(tmp.path); }
  void TearDown() override { EXPECT_EQ(reg.open_keys, 0) << "a key was left open"; }

  TempDir tmp;
  MemRegistry reg;
  Host host{reg, {}};
  LogLines log;
};

}  // namespace

// A name counts only if it is digits, optionally followed by one dot and more digits; anything
// else gives 0. For example "12." is 12 and "0016.5" is 16.5, while "12.0.1", "1e5" and "-1" give
// 0.
TEST(ExcelVersions, SortValue) {
  const std::pair<const char*, double> cases[] = {
      {"16.0", 16.0}, {"9", 9.0},   {"12.", 12.0}, {"0016.5", 16.5}, {"12.0.1", 0},
      {"14x", 0},     {"15.0a", 0}, {".", 0},      {"1e5", 0},       {"-1", 0}};
  for (auto [name, want] : cases) EXPECT_EQ(_version_sort_value(name), want) << name;
}

// 11.0 is left out because it has no Excel subkey, and 10.0 because its Excel key cannot be
// opened. Versions are listed highest first. Names whose sort value is 0, such as 12.0.1 and 14x,
// come after 7.
TEST_F(ExcelSteps, VersionsAreTheDigitNamesWithAnExcelKeyHighestFirst) {
  for (std::string name : {"12.0.1", "15.0", "8.0", "Common", "7", "16.0", "14x", "1a", "11.0", "x16"}) {
    reg.key(OFFICE + name);
    if (name != "11.0") reg.key(OFFICE + name + "\\Excel");
  }
  reg.key(OFFICE + "10.0\\Excel").deny_open = true;
  EXPECT_EQ(find_excel_versions(reg), Lines({"16.0", "15.0", "7", "12.0.1", "14x"}));

  reg.is_available = false;
  EXPECT_TRUE(find_excel_versions(reg).empty());
  MemRegistry empty;
  EXPECT_TRUE(find_excel_versions(empty).empty());
}

// The step reads OPEN, OPEN1, OPEN2 and so on up to the first missing name, then writes at that
// gap. It writes nothing if a value it read already mentions solvane2027.xlam, ignoring case,
// folder and switches. Numbers and bytes are turned into text first, so a name after a NUL still
// matches. A value past the gap is never read: in that case OPEN3 already names the add-in, yet
// OPEN2 is written.
TEST_F(ExcelSteps, ChoosesTheSlotAfterTheUnbrokenRun) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, RegValue>> before;
    const char* slot;  // nullptr: found registered, nothing written
  } cases[] = {
      {"no slot", {}, "OPEN"},
      {"two other add-ins", {{"OPEN", sz("/R \"D:\\a.xlam\"")}, {"OPEN1", sz("D:\\b.xla")}}, "OPEN2"},
      {"gap at OPEN", {{"OPEN1", sz("D:\\b.xla")}}, "OPEN"},
      {"marker beyond a gap is not read",
       {{"OPEN", sz("a")}, {"OPEN1", sz("b")}, {"OPEN3", sz(VALUE)}}, "OPEN2"},
      {"registered elsewhere in capitals",
       {{"OPEN", sz("a")}, {"OPEN1", sz("/R /X \"E:\\Other\\SOLVANE2027.XLAM\"")}}, nullptr},
      {"number and bytes turned into text",
       {{"OPEN", RegValue{RegValue::Type::Number, "", 42}},
        {"OPEN1", RegValue{RegValue::Type::Bytes, std::string("x\0Solvane2027.xlam", 18), 0}}},
       nullptr},
  };
  // Each case gets its own registry and log, so the writes counter and the log start empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemRegistry reg;
    Host host{reg, this->host.product_root};
    LogLines log;
    reg.key(options("16.0"));
    for (auto& [name, v] : c.before) reg.set(options("16.0"), name, v);
    EXPECT_TRUE(install_excel(log.fn(), host));
    Lines want = {"[Excel] Mendaftarkan add-in solvane2027.xlam ..."};
    if (c.slot) {
      want.push_back(std::string("  + Terdaftar di Office 16.0  (") + c.slot + ")");
      EXPECT_EQ(reg.text(options("16.0"), c.slot), VALUE);
      EXPECT_EQ(reg.writes, 1);
    } else {
      want.push_back("  = Add-in sudah terdaftar di Office 16.0");
      EXPECT_EQ(reg.writes, 0);
    }
    want.push_back("[Excel] Selesai.");
    EXPECT_EQ(log.lines, want);
    for (auto& [name, v] : c.before) {
      if (!c.slot || name != c.slot) {
        EXPECT_EQ(reg.get(options("16.0"), name)->text, v.text) << name;
      }
    }
    EXPECT_EQ(reg.open_keys, 0);
  }
}

// Versions are tried highest first, and each failure is logged before the next version is tried.
// 16.0 fails reading OPEN1, and 15.0 cannot create its Options key. 14.0 gets Options created and
// OPEN written, and that one success makes the result true.
TEST_F(ExcelSteps, MissingOptionsKeyIsCreatedAndAFailingVersionDoesNotStopTheOthers) {
  reg.key(OFFICE + "14.0\\Excel");                   // no Options key yet
  reg.key(OFFICE + "15.0\\Excel").deny_write = true;  // Options cannot be created
  reg.key(options("16.0")).fail_read = {"OPEN1"};     // an unreadable slot
  reg.set_sz(options("16.0"), "OPEN", "D:\\a.xlam");
  EXPECT_TRUE(install_excel(log.fn(), host));
  EXPECT_EQ(log.lines, Lines({"[Excel] Mendaftarkan add-in solvane2027.xlam ...",
                              "  ! Gagal daftar di Office 16.0: The data area passed to a system call is too small.",
                              "  ! Gagal daftar di Office 15.0: Access is denied.",
                              "  + Terdaftar di Office 14.0  (OPEN)", "[Excel] Selesai."}));
  EXPECT_EQ(reg.text(options("14.0"), "OPEN"), VALUE);
  EXPECT_FALSE(reg.get(options("16.0"), "OPEN1"));
  EXPECT_FALSE(reg.find(options("15.0")));
}

TEST_F(ExcelSteps, EveryVersionFailing) {
  reg.key(options("16.0")).refuse_write = {"OPEN"};
  EXPECT_FALSE(install_excel(log.fn(), host));
  EXPECT_EQ(log.lines, Lines({"[Excel] Mendaftarkan add-in solvane2027.xlam ...",
                              "  ! Gagal daftar di Office 16.0: Access is denied.", "[Excel] Gagal."}));
}

// The first run writes one value in each version, two in all. The second run finds both and writes
// nothing.
TEST_F(ExcelSteps, ASecondRunChangesNothing) {
  reg.key(OFFICE + "16.0\\Excel");
  reg.set_sz(options("15.0"), "OPEN", "D:\\a.xlam");
  EXPECT_TRUE(install_excel(log.fn(), host));
  EXPECT_EQ(reg.writes, 2);
  log.lines.clear();
  EXPECT_TRUE(install_excel(log.fn(), host));
  EXPECT_EQ(reg.writes, 2);
  EXPECT_EQ(log.lines, Lines({"[Excel] Mendaftarkan add-in solvane2027.xlam ...",
                              "  = Add-in sudah terdaftar di Office 16.0",
                              "  = Add-in sudah terdaftar di Office 15.0", "[Excel] Selesai."}));
}

// Each case returns false after the heading and a single "!" line, with no writes.
TEST_F(ExcelSteps, EarlyStops) {
  struct Case {
    const char* what;
    bool available, has_version, has_file;
    const char* line;
  } cases[] = {
      {"no registry", false, true, true, "  ! Registry tidak tersedia (bukan Windows)."},
      {"no version", true, false, true, "  ! Excel tidak ditemukan di registry (belum pernah dijalankan?)."},
      {"add-in file missing", true, true, false, "  ! FILE TIDAK ADA: C:\\solvane2027\\VBA\\solvane2027.xlam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemRegistry reg;
    reg.is_available = c.available;
    reg.key(OFFICE + (c.has_version ? "16.0" : "Common") + "\\Excel");
    Host host{reg, c.has_file ? this->host.product_root : tmp.path / "elsewhere"};
    LogLines log;
    EXPECT_FALSE(install_excel(log.fn(), host));
    EXPECT_EQ(log.lines, Lines({"[Excel] Mendaftarkan add-in solvane2027.xlam ...", c.line}));
    EXPECT_EQ(reg.writes, 0);
  }
}
