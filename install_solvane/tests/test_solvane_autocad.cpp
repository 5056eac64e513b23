/*
 * Drives the profile steps add_support_path, add_trusted_path, _iter_autocad_profile_general_keys
 * and install_autocad against MemRegistry and a temporary folder. The tests check resulting
 * values, value types, write and create counts, open-key counts and the exact log lines. The
 * fixture points APPDATA into the temporary folder, and its TearDown asserts that every key was
 * closed. Tests that call install_autocad first run SetUpHost so the host knows the product
 * folder. The table test gives each value case a fresh registry and log.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "autocad.hpp"
#include "memory_registry.hpp"
#include "test_util.hpp"

using namespace install_solvane;
using namespace install_solvane::testing;
using Lines = std::vector<std::string>;

namespace {

// Path of a profile's General key below the current user's hive, built from version, product and
// profile names.
std::string general(const std::string& version, const std::string& product, const std::string& profile) {
  return "Software\\Autodesk\\AutoCAD\\" + version + "\\" + product + "\\Profiles\\" + profile + "\\General";
}

// Shorthand for a plain String value with the given text.
RegValue sz(const std::string& s) { return {RegValue::Type::String, s, 0}; }

class AutocadSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    product = make_product(tmp.path);
    // APPDATA points into the temporary folder, so each test's loader files stay under its own
    // directory.
    setenv("APPDATA", (tmp.path / "appdata").c_str(), 1);
  }
  void TearDown() override { EXPECT_EQ(reg.open_keys, 0) << "a key was left open"; }

  TempDir tmp;
  fs::path product;
  MemRegistry reg;
  // The host starts without a product root; SetUpHost sets it for tests that need the product
  // files.
  Host host{reg, {}};
  LogLines log;

  void SetUpHost() { host.product_root = product; }
};

const std::string P1 = general("R24.0", "ACAD-1:409", "<<Unnamed Profile>>");
// The form in which log lines name P1's profile: version, product and profile joined by
// backslashes.
const std::string LABEL1 = "R24.0\\ACAD-1:409\\<<Unnamed Profile>>";

}  // namespace

// One row of the value table: the step to run, the value before (nullopt means absent), the text
// expected after, and whether a write must happen.
struct ValueCase {
  const char* what;
  bool trusted;                     // TRUSTEDPATHS step, else ACAD
  std::optional<RegValue> before;   // nothing: the value does not exist
  std::string after;
  bool written;
};

TEST(AutocadPathValues, AppendsOnlyWhenNoEntryMatches) {
  const ValueCase cases[] = {
        ValueCase{"capitals, trailing backslashes and blanks", false,
                  sz("D:\\a; \tC:\\SOLVANE2027\\\\  ;E:\\b"), "D:\\a; \tC:\\SOLVANE2027\\\\  ;E:\\b", false},
        ValueCase{"Unicode blanks around the folder", false, sz("\xC2\xA0" "c:\\solvane2027\xE3\x80\x80"),
                  "\xC2\xA0" "c:\\solvane2027\xE3\x80\x80", false},
        ValueCase{"missing support path is created", false, std::nullopt, "C:\\solvane2027", true},
        ValueCase{"blank pieces dropped when writing", false, sz("D:\\a;;  ;D:\\b;"),
                  "D:\\a;D:\\b;C:\\solvane2027", true},
        ValueCase{"blank pieces kept when present", false, sz("D:\\a;;C:\\solvane2027;"),
                  "D:\\a;;C:\\solvane2027;", false},
        ValueCase{"entries kept untrimmed", false, sz(" D:\\a ;E:\\b"), " D:\\a ;E:\\b;C:\\solvane2027", true},
        ValueCase{"a longer name is another folder", false, sz("C:\\solvane20270"),
                  "C:\\solvane20270;C:\\solvane2027", true},
        ValueCase{"expandable string rewritten as plain", false,
                  RegValue{RegValue::Type::ExpandString, "%APPDATA%\\x", 0}, "%APPDATA%\\x;C:\\solvane2027", true},
        ValueCase{"missing trusted paths are created", true, std::nullopt, "C:\\solvane2027\\...", true},
        ValueCase{"bare folder counts as trusted", true, sz("D:\\x\\...;c:\\SOLVANE2027"),
                  "D:\\x\\...;c:\\SOLVANE2027", false},
        ValueCase{"folder with trailing backslash is not trusted", true, sz("C:\\solvane2027\\"),
                  "C:\\solvane2027\\;C:\\solvane2027\\...", true},
        ValueCase{"trusted entry in capitals with blanks", true, sz(" C:\\SOLVANE2027\\... "),
                  " C:\\SOLVANE2027\\... ", false}};
  // Each case gets a fresh registry, host and log, so the write count and log lines start empty.
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemRegistry reg;
    Host host{reg, {}};
    LogLines log;
    const char* name = c.trusted ? "TRUSTEDPATHS" : "ACAD";
    // The General key exists even when no value is set, so the step finds exactly one profile and
    // returns 1.
    reg.key(P1);
    if (c.before) reg.set(P1, name, *c.before);
    int n = c.trusted ? add_trusted_path(log.fn(), host) : add_support_path(log.fn(), host);
    EXPECT_EQ(n, 1);
    auto v = reg.get(P1, name);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, c.after);
    // When nothing is written, the value keeps its original type, e.g. a Number or ExpandString
    // stays as it was. Every case with written false has a before value, so dereferencing c.before
    // is sound there.
    EXPECT_EQ(v->type, c.written ? RegValue::Type::String : c.before->type);
    EXPECT_EQ(reg.writes, c.written ? 1 : 0);
    // Each step logs "+" with the profile label when it writes and "=" when an entry already
    // matches.
    std::string line = c.trusted ? (c.written ? "  + TRUSTEDPATHS (" : "  = TRUSTEDPATHS sudah ada (")
                                 : (c.written ? "  + Support path +C:\\solvane2027 (" : "  = Support path sudah ada (");
    EXPECT_EQ(log.lines, Lines({line + LABEL1 + ")"}));
    EXPECT_EQ(reg.open_keys, 0);
  }
}

TEST_F(AutocadSteps, WalksVersionsProductsAndProfilesInRegistryOrder) {
  // Listed out of name order on purpose: the walk follows the registry's order.
  for (std::string v : {"R25.0", "R24.0"})
    for (std::string prof : {"Zeta", "Alpha"}) reg.key(general(v, "ACAD-1:409", prof));
  // A product key without Profiles, a General key refusing writes, a version key refusing every
  // open and a profile without General must all be skipped without producing a label.
  reg.key("Software\\Autodesk\\AutoCAD\\R24.0\\NoProfiles");              // product without Profiles
  reg.key(general("R24.0", "Locked", "P")).deny_write = true;                // General not writable
  reg.key("Software\\Autodesk\\AutoCAD\\R23.0").deny_open = true;             // version not readable
  reg.key(general("R23.0", "ACAD-1:409", "Hidden"));
  reg.key("Software\\Autodesk\\AutoCAD\\R24.0\\ACAD-1:409\\Profiles\\NoGeneral");

  std::vector<std::string> labels;
  _iter_autocad_profile_general_keys([&](const std::string& label, KeyPtr) { labels.push_back(label); }, reg);
  EXPECT_EQ(labels, Lines({"R25.0\\ACAD-1:409\\Zeta", "R25.0\\ACAD-1:409\\Alpha",
                                  "R24.0\\ACAD-1:409\\Zeta", "R24.0\\ACAD-1:409\\Alpha"}));
  // Each General key is released before the next is opened, so at most one is open at any time.
  EXPECT_EQ(reg.max_open_general, 1);

  EXPECT_EQ(add_support_path(log.fn(), host), 4);
  EXPECT_EQ(add_trusted_path(log.fn(), host), 4);
  EXPECT_EQ(log.lines,
              Lines({"  + Support path +C:\\solvane2027 (R25.0\\ACAD-1:409\\Zeta)",
                          "  + Support path +C:\\solvane2027 (R25.0\\ACAD-1:409\\Alpha)",
                          "  + Support path +C:\\solvane2027 (R24.0\\ACAD-1:409\\Zeta)",
                          "  + Support path +C:\\solvane2027 (R24.0\\ACAD-1:409\\Alpha)",
                          "  + TRUSTEDPATHS (R25.0\\ACAD-1:409\\Zeta)", "  + TRUSTEDPATHS (R25.0\\ACAD-1:409\\Alpha)",
                          "  + TRUSTEDPATHS (R24.0\\ACAD-1:409\\Zeta)", "  + TRUSTEDPATHS (R24.0\\ACAD-1:409\\Alpha)"}));
  EXPECT_EQ(reg.max_open_general, 1);
  // Values are only written into General keys that already exist; no key is created.
  EXPECT_EQ(reg.creates, 0);
  // The write-locked profile and the profile under the unreadable version are never listed, so
  // they get no ACAD value.
  EXPECT_FALSE(reg.get(general("R24.0", "Locked", "P"), "ACAD"));
  EXPECT_FALSE(reg.get(general("R23.0", "ACAD-1:409", "Hidden"), "ACAD"));
}

// The first profile fails differently in each step. Its ACAD is a Number, which the support step
// refuses as not text. Its TRUSTEDPATHS read fails with an error not marked not-found. Both
// failures are logged, and the second profile is still updated.
TEST_F(AutocadSteps, AFailingProfileIsLoggedAndTheOthersGoOn) {
  const std::string p2 = general("R24.0", "ACAD-1:409", "Second");
  reg.set(P1, "ACAD", RegValue{RegValue::Type::Number, "", 7});
  reg.key(P1).fail_read = {"TRUSTEDPATHS"};
  reg.set_sz(P1, "TRUSTEDPATHS", "D:\\keep\\...");
  reg.key(p2);
  EXPECT_EQ(add_support_path(log.fn(), host), 1);
  EXPECT_EQ(add_trusted_path(log.fn(), host), 1);
  EXPECT_EQ(log.lines,
              Lines({"  ! Gagal set support path (" + LABEL1 + "): nilai ACAD bukan teks (REG_DWORD/REG_QWORD)",
                          "  + Support path +C:\\solvane2027 (R24.0\\ACAD-1:409\\Second)",
                          "  ! Gagal set TRUSTEDPATHS (" + LABEL1 + "): The data area passed to a system call is too small.",
                          "  + TRUSTEDPATHS (R24.0\\ACAD-1:409\\Second)"}));
  // An unreadable value is never mistaken for an empty one and overwritten.
  EXPECT_EQ(reg.text(P1, "TRUSTEDPATHS"), "D:\\keep\\...");
  EXPECT_EQ(reg.get(P1, "ACAD")->number, 7u);
}

// Both profiles refuse writes to both values. Each step logs its two failures and then the
// no-profile message. The old loader file holding only the marker lines is still deleted, and the
// run reports false.
TEST_F(AutocadSteps, EveryProfileFailingStillRunsTheCleanUp) {
  SetUpHost();
  for (std::string prof : {"A", "B"}) reg.key(general("R24.0", "ACAD-1:409", prof)).refuse_write = {"ACAD", "TRUSTEDPATHS"};
  fs::path doc = tmp.path / "appdata" / "Autodesk" / "AutoCAD 2024" / "Support" / "acaddoc.lsp";
  put(doc, std::string(LOADER_MARK) + "\n" + std::string(LOADER_END) + "\n");

  EXPECT_FALSE(install_autocad(log.fn(), host));
  std::string shown = (tmp.path / "appdata").string() + "/Autodesk/AutoCAD 2024/Support/acaddoc.lsp";
  EXPECT_EQ(log.lines,
              Lines({"[AutoCAD] Memasang menu Solvane (via Acad.lsp + CUILOAD) ...",
                          "  ! Gagal set support path (R24.0\\ACAD-1:409\\A): Access is denied.",
                          "  ! Gagal set support path (R24.0\\ACAD-1:409\\B): Access is denied.",
                          "  ! Profil AutoCAD tidak ditemukan di registry.",
                          "  ! Gagal set TRUSTEDPATHS (R24.0\\ACAD-1:409\\A): Access is denied.",
                          "  ! Gagal set TRUSTEDPATHS (R24.0\\ACAD-1:409\\B): Access is denied.",
                          "  ! Profil AutoCAD tidak ditemukan di registry.",
                          "  ~ Loader acaddoc.lsp lama dihapus: " + shown,
                          "[AutoCAD] Tidak ada yang dikonfigurasi."}));
  EXPECT_FALSE(fs::exists(doc));
}

// The first run makes four writes (ACAD and TRUSTEDPATHS in two profiles) and drops the empty
// piece from P1's ACAD. The second run finds every entry present, writes nothing and logs "="
// lines.
TEST_F(AutocadSteps, ASecondRunChangesNothing) {
  SetUpHost();
  reg.set_sz(P1, "ACAD", "D:\\a;;D:\\b");
  reg.key(general("R25.0", "ACAD-2:409", "P"));
  EXPECT_TRUE(install_autocad(log.fn(), host));
  int writes = reg.writes;
  EXPECT_EQ(writes, 4);
  EXPECT_EQ(reg.text(P1, "ACAD"), "D:\\a;D:\\b;C:\\solvane2027");

  log.lines.clear();
  EXPECT_TRUE(install_autocad(log.fn(), host));
  EXPECT_EQ(reg.writes, writes);
  EXPECT_EQ(log.lines, Lines({"[AutoCAD] Memasang menu Solvane (via Acad.lsp + CUILOAD) ...",
                                     "  = Support path sudah ada (" + LABEL1 + ")",
                                     "  = Support path sudah ada (R25.0\\ACAD-2:409\\P)",
                                     "  = TRUSTEDPATHS sudah ada (" + LABEL1 + ")",
                                     "  = TRUSTEDPATHS sudah ada (R25.0\\ACAD-2:409\\P)", "[AutoCAD] Selesai."}));
}

// A Profiles key with no profile below it, so each of the two steps logs that no profile was
// found.
TEST_F(AutocadSteps, NoProfilesFound) {
  SetUpHost();
  reg.key("Software\\Autodesk\\AutoCAD\\R24.0\\ACAD-1:409\\Profiles");
  EXPECT_FALSE(install_autocad(log.fn(), host));
  EXPECT_EQ(log.lines, Lines({"[AutoCAD] Memasang menu Solvane (via Acad.lsp + CUILOAD) ...",
                                     "  ! Profil AutoCAD tidak ditemukan di registry.",
                                     "  ! Profil AutoCAD tidak ditemukan di registry.",
                                     "[AutoCAD] Tidak ada yang dikonfigurasi."}));
}

// With the registry unavailable, each step logs its own skip line and the run reports that nothing
// was configured.
TEST_F(AutocadSteps, RegistryNotAvailable) {
  SetUpHost();
  reg.is_available = false;
  EXPECT_FALSE(install_autocad(log.fn(), host));
  EXPECT_EQ(log.lines,
              Lines({"[AutoCAD] Memasang menu Solvane (via Acad.lsp + CUILOAD) ...",
                          "  ! Registry tidak tersedia (bukan Windows). Lewati support path.",
                          "  ! Registry tidak tersedia (bukan Windows). Lewati TRUSTEDPATHS.",
                          "[AutoCAD] Tidak ada yang dikonfigurasi."}));
}

// A missing menu file ends the run before any registry step or loader cleanup: no writes, and the
// loader file keeps its content.
TEST_F(AutocadSteps, MenuFileMissingStopsBeforeAnyStep) {
  fs::remove(product / "Solvane.cuix");
  SetUpHost();
  reg.key(P1);
  fs::path doc = tmp.path / "appdata" / "Autodesk" / "AutoCAD 2024" / "Support" / "acaddoc.lsp";
  std::string content = std::string(LOADER_MARK) + std::string(LOADER_END);
  put(doc, content);
  EXPECT_FALSE(install_autocad(log.fn(), host));
  EXPECT_EQ(log.lines, Lines({"[AutoCAD] Memasang menu Solvane (via Acad.lsp + CUILOAD) ...",
                                     "  ! FILE TIDAK ADA: C:\\solvane2027\\Solvane.cuix",
                                     "    Pastikan folder Solvane ada di C:\\solvane2027."}));
  EXPECT_EQ(reg.writes, 0);
  EXPECT_EQ(get(doc), content);
}

// Pins the exact written forms of the folder, the menu file, the add-in file and the TRUSTEDPATHS
// entry, each built on SOLVANE_DIR.
TEST(ProductConstants, WrittenFormsAreExact) {
  EXPECT_EQ(SOLVANE_DIR, "C:\\solvane2027");
  EXPECT_EQ(CUIX_PATH, std::string(SOLVANE_DIR) + "\\Solvane.cuix");
  EXPECT_EQ(XLAM_PATH, std::string(SOLVANE_DIR) + "\\VBA\\solvane2027.xlam");
  EXPECT_EQ(TRUSTED_ADD, std::string(SOLVANE_DIR) + "\\...");
}
