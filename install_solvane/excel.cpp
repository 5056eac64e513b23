/*
 * Registers the product's add-in with every Excel version found under OFFICE_KEY by writing '/R
 * "XLAM_PATH"' into the next free OPEN slot. find_excel_versions keeps the subkeys that begin with
 * one or two digits and have an Excel subkey, ordered highest first by _version_sort_value.
 * install_excel then creates each version's Options key and reads OPEN, OPEN1, OPEN2 and so on
 * until a slot is missing. It writes only when no existing slot already names the add-in. Each
 * version succeeds or fails on its own, and one success is enough.
 */
#include "excel.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

#include "text.hpp"

namespace install_solvane {

namespace {

constexpr std::string_view OFFICE_KEY = "Software\\Microsoft\\Office";
constexpr std::string_view ADDIN_MARKER = "solvane2027.xlam";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only the first two characters are tested: '16.0' and '9.0' pass, while 'Common' fails.
bool looks_like_version(std::string_view name) {
  if (name.empty()) return false;
  return is_digit(name[0]) && (name.size() == 1 || is_digit(name[1]));
}

// Slot 0 is OPEN and slot n is OPENn, so slot_name(2) gives OPEN2.
std::string slot_name(std::size_t n) { return n == 0 ? "OPEN" : "OPEN" + std::to_string(n); }

}  // namespace

double _version_sort_value(std::string_view name) {
  bool digit = false;
  int points = 0;
  for (char c : name) {
    if (is_digit(c))
      digit = true;
    else if (c == '.')
      ++points;
    else
      return 0;
  }
  // '16.0' reads as 16, while '16.0.1' (two points) and '.' (no digit) read as 0, as does '16a'
  // above, and all of them sort last.
  if (!digit || points > 1) return 0;
  double v = 0;
  // from_chars, unlike strtod, ignores the locale that the toolkit may have set.
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
  if (ec != std::errc() || end != name.data() + name.size()) return 0;
  return v;
}

std::vector<std::string> find_excel_versions(Registry& reg) {
  if (!reg.available()) return {};
  KeyPtr office;
  try {
    office = reg.open(OFFICE_KEY, Access::Read);
  } catch (const std::exception&) {
    return {};
  }
  std::vector<std::string> versions;
  for (std::uint32_t i = 0;; ++i) {
    std::string name;
    try {
      name = reg.subkey(*office, i);
    } catch (const std::exception&) {
      break;
    }
    if (!looks_like_version(name)) continue;
    try {
      // The opened key is dropped at once; the open only proves that the Excel subkey exists.
      reg.open(std::string(OFFICE_KEY) + "\\" + name + "\\Excel", Access::Read);
      versions.push_back(name);
    } catch (const std::exception&) {
    }
  }
  // stable_sort keeps the enumeration order among equal values, such as all the names that read as
  // 0.
  std::stable_sort(versions.begin(), versions.end(), [](const std::string& a, const std::string& b) {
    return _version_sort_value(a) > _version_sort_value(b);
  });
  return versions;
}

bool install_excel(const LogFn& log, const Host& host) {
  Registry& reg = host.registry;
  log("[Excel] Mendaftarkan add-in solvane2027.xlam ...");
  std::error_code ec;
  if (!std::filesystem::exists(host.local(XLAM_PATH), ec)) {
    log("  ! FILE TIDAK ADA: " + std::string(XLAM_PATH));
    return false;
  }
  if (!reg.available()) {
    log("  ! " + std::string(REGISTRY_NAME) + " tidak tersedia (bukan Windows).");
    return false;
  }
  std::vector<std::string> versions = find_excel_versions(reg);
  if (versions.empty()) {
    log("  ! Excel tidak ditemukan di registry (belum pernah dijalankan?).");
    return false;
  }
  const std::string value = "/R \"" + std::string(XLAM_PATH) + "\"";
  int done = 0;
  for (const std::string& version : versions) {
    try {
      KeyPtr key = reg.create(std::string(OFFICE_KEY) + "\\" + version + "\\Excel\\Options");
      // Only a slot that does not exist ends the run; any other failed read fails the
      // version, so that an unreadable slot is never chosen and overwritten.
      std::vector<std::pair<std::string, RegValue>> slots;
      for (;;) {
        std::string name = slot_name(slots.size());
        try {
          slots.emplace_back(name, reg.read(*key, name));
        } catch (const RegistryError& e) {
          if (e.not_found()) break;
          throw;
        }
      }
      bool registered = std::any_of(slots.begin(), slots.end(), [](const auto& s) {
        // The match ignores case and looks for the add-in's file name anywhere in the text, so a
        // slot that names it under any folder counts as registered.
        return ascii_lower(value_text(s.second)).find(ADDIN_MARKER) != std::string::npos;
      });
      if (registered) {
        key.reset();
        log("  = Add-in sudah terdaftar di Office " + version);
        ++done;
        continue;
      }
      // The first missing index becomes the new slot: when OPEN and OPEN1 exist, the value goes
      // into OPEN2.
      std::string slot = slot_name(slots.size());
      reg.write_sz(*key, slot, value);
      key.reset();
      log("  + Terdaftar di Office " + version + "  (" + slot + ")");
      ++done;
    } catch (const std::exception& e) {
      log("  ! Gagal daftar di Office " + version + ": " + e.what());
    }
  }
  log(done > 0 ? "[Excel] Selesai." : "[Excel] Gagal.");
  return done > 0;
}

}  // namespace install_solvane
