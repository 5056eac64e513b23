/*
 * Puts the product folder on the ACAD support list and on TRUSTEDPATHS in every profile's General
 * key under AUTOCAD_KEY, then runs cleanup_acaddoc. _iter_autocad_profile_general_keys walks the
 * version, product and profile subkeys and hands each General key it can open for writing to a
 * receiver. add_path_entry reads the semicolon list from that key, compares each entry with the
 * PathStep's present forms and appends the entry only when none matches. The two PathStep builders
 * hold everything that differs between the lists, including the log texts. install_autocad stops
 * before any registry step if the CUIX file is missing.
 */
#include "autocad.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "cleanup.hpp"
#include "text.hpp"

namespace install_solvane {

namespace {

constexpr std::string_view AUTOCAD_KEY = "Software\\Autodesk\\AutoCAD";

// skip_tail is appended to REGISTRY_NAME when the registry is unavailable; added, found and failed
// each come before the profile label, which the caller closes with ')'.
struct PathStep {
  std::string_view value;          // registry value name
  std::string_view entry;          // appended when absent
  std::vector<std::string> present;  // compare forms that count as present
  bool strip_backslashes;          // part of the compare form
  std::string skip_tail, added, found, failed;
};

PathStep support_step() {
  return {"ACAD",
          SOLVANE_DIR,
          {ascii_lower(SOLVANE_DIR)},
          true,
          " tidak tersedia (bukan Windows). Lewati support path.",
          "  + Support path +" + std::string(SOLVANE_DIR) + " (",
          "  = Support path sudah ada (",
          "  ! Gagal set support path ("};
}

PathStep trusted_step() {
  // A bare SOLVANE_DIR entry also counts as present here, so TRUSTED_ADD is not appended beside
  // it; because backslashes are not stripped for this list, an entry with a trailing backslash
  // does not match.
  return {"TRUSTEDPATHS",
          TRUSTED_ADD,
          {ascii_lower(TRUSTED_ADD), ascii_lower(SOLVANE_DIR)},
          false,
          " tidak tersedia (bukan Windows). Lewati TRUSTEDPATHS.",
          "  + TRUSTEDPATHS (",
          "  = TRUSTEDPATHS sudah ada (",
          "  ! Gagal set TRUSTEDPATHS ("};
}

// Pieces for which is_blank holds are dropped; the others keep their surrounding spaces, because
// trimming is left to compare_form.
std::vector<std::string_view> split_entries(std::string_view value) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t cut = value.find(';');
    std::string_view piece = value.substr(0, cut);
    if (!is_blank(piece)) out.push_back(piece);
    if (cut == std::string_view::npos) break;
    value.remove_prefix(cut + 1);
  }
  return out;
}

std::string compare_form(std::string_view entry, bool strip_backslashes) {
  std::string s = ascii_lower(trim_space(entry));
  if (strip_backslashes)
    while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

// Reads the value as text; only a value that does not exist counts as empty.
std::string read_list(Registry& reg, const RegistryKey& key, std::string_view name) {
  RegValue v;
  try {
    v = reg.read(key, name);
  } catch (const RegistryError& e) {
    // Only a missing value is treated as an empty list; any other read error goes to the caller,
    // which logs it as a failure for that profile.
    if (e.not_found()) return {};
    throw;
  }
  if (!v.is_text())
    throw RegistryError("nilai " + std::string(name) + " bukan teks (" + type_name(v.type) + ")");
  return v.text;
}

int add_path_entry(const LogFn& log, Registry& reg, const PathStep& step) {
  if (!reg.available()) {
    log("  ! " + std::string(REGISTRY_NAME) + step.skip_tail);
    return 0;
  }
  int count = 0;
  _iter_autocad_profile_general_keys(
      [&](const std::string& label, KeyPtr key) {
        try {
          std::string value = read_list(reg, *key, step.value);
          std::vector<std::string_view> entries = split_entries(value);
          bool present = std::any_of(entries.begin(), entries.end(), [&](std::string_view e) {
            std::string form = compare_form(e, step.strip_backslashes);
            return std::find(step.present.begin(), step.present.end(), form) != step.present.end();
          });
          if (present) {
            log(step.found + label + ")");
          } else {
            // The list is rebuilt from the kept pieces, each followed by ';', so 'a;;b' plus entry
            // E is written as 'a;b;E'.
            std::string joined;
            for (std::string_view e : entries) {
              joined += e;
              joined += ';';
            }
            joined += step.entry;
            reg.write_sz(*key, step.value, joined);
            log(step.added + label + ")");
          }
          // A profile counts whether the entry was added or was already present; a profile whose
          // read or write threw is not counted.
          ++count;
        } catch (const std::exception& e) {
          log(step.failed + label + "): " + e.what());
        }
      },
      reg);
  if (count == 0) log("  ! Profil AutoCAD tidak ditemukan di registry.");
  return count;
}

// Calls f for index 0, 1, ... with the subkey name until the enumeration fails.
template <class F>
void for_each_subkey(Registry& reg, const RegistryKey& key, F&& f) {
  // Any exception, including the one that marks the end of the list, ends the walk at that index,
  // and no later subkey is visited.
  for (std::uint32_t i = 0;; ++i) {
    std::string name;
    try {
      name = reg.subkey(key, i);
    } catch (const std::exception&) {
      return;
    }
    f(name);
  }
}

// Turns any exception from open into nullptr, so the walk skips keys it cannot open instead of
// stopping.
KeyPtr try_open(Registry& reg, std::string_view path, Access access,
                const RegistryKey* parent = nullptr) {
  try {
    return reg.open(path, access, parent);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

void _iter_autocad_profile_general_keys(const ProfileReceiver& receive, Registry& reg) {
  if (!reg.available()) return;
  KeyPtr autocad = try_open(reg, AUTOCAD_KEY, Access::Read);
  if (!autocad) return;
  for_each_subkey(reg, *autocad, [&](const std::string& version) {
    // Opened relative to the AUTOCAD_KEY handle, whereas the Profiles and General keys below are
    // opened by full path.
    KeyPtr vkey = try_open(reg, version, Access::Read, autocad.get());
    if (!vkey) return;
    for_each_subkey(reg, *vkey, [&](const std::string& product) {
      std::string profiles = std::string(AUTOCAD_KEY) + "\\" + version + "\\" + product + "\\Profiles";
      KeyPtr pkey = try_open(reg, profiles, Access::Read);
      if (!pkey) return;
      for_each_subkey(reg, *pkey, [&](const std::string& profile) {
        // Only the General key is opened for writing; a key the user cannot write to is skipped
        // just like one that does not exist.
        KeyPtr general = try_open(reg, profiles + "\\" + profile + "\\General", Access::ReadWrite);
        // The label joins version, product and profile with backslashes and is what the log lines
        // show in parentheses.
        if (general) receive(version + "\\" + product + "\\" + profile, std::move(general));
      });
    });
  });
}

int add_support_path(const LogFn& log, const Host& host) {
  return add_path_entry(log, host.registry, support_step());
}

int add_trusted_path(const LogFn& log, const Host& host) {
  return add_path_entry(log, host.registry, trusted_step());
}

bool install_autocad(const LogFn& log, const Host& host) {
  log("[AutoCAD] Memasang menu Solvane (via Acad.lsp + CUILOAD) ...");
  std::error_code ec;
  if (!std::filesystem::exists(host.local(CUIX_PATH), ec)) {
    log("  ! FILE TIDAK ADA: " + std::string(CUIX_PATH));
    log("    Pastikan folder Solvane ada di " + std::string(SOLVANE_DIR) + ".");
    return false;
  }
  int support = add_support_path(log, host);
  int trusted = add_trusted_path(log, host);
  cleanup_acaddoc(log);
  // Cleanup runs in every case; the step counts as done when either list is held by at least one
  // profile, even if the other list reached none.
  bool ok = support > 0 || trusted > 0;
  log(ok ? "[AutoCAD] Selesai." : "[AutoCAD] Tidak ada yang dikonfigurasi.");
  return ok;
}

}  // namespace install_solvane
