// Where a restored file lands below the destination, and how it is written there.
#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "source/paths.hpp"
#include "undelete.hpp"

namespace quellmark::undelete {

namespace {

bool refused_on_windows(unsigned char c) {
  return c < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

std::string upper_ascii(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// Windows opens the device instead of the file for these names, whatever the extension.
bool reserved_device(std::string_view part) {
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string u = upper_ascii(stem);
  if (u == "CON" || u == "PRN" || u == "AUX" || u == "NUL") return true;
  if (u.size() == 4 && (u.starts_with("COM") || u.starts_with("LPT")) && u[3] >= '1' && u[3] <= '9') return true;
  // Windows also treats the superscript digits 1 to 3 as port numbers.
  static const std::array<std::string_view, 3> sup = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  if (u.size() == 5 && (u.starts_with("COM") || u.starts_with("LPT")))
    for (auto s : sup)
      if (std::string_view(u).substr(3) == s) return true;
  return false;
}

bool nothing_at(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw std::system_error(ec, path_utf8(p));
  return !fs::exists(st);
}

bool real_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

// The folder name below dir, or its first numbered variant, that is a folder (found or made
// now). A file or a link standing at the name is left alone: links could lead out of the
// destination, and the file is somebody's data.
fs::path enter_folder(const fs::path& dir, const std::string& name) {
  for (unsigned k = 0;; ++k) {
    fs::path p = dir / u8path(k == 0 ? name : name + " (" + std::to_string(k) + ")");
    if (real_dir(p)) return p;
    if (nothing_at(p)) {
      std::error_code ec;
      fs::create_directory(p, ec);
      if (real_dir(p)) return p;  // made now, or by another job at the same moment
      if (nothing_at(p)) throw std::system_error(ec ? ec : std::make_error_code(std::errc::io_error), path_utf8(p));
    }
    if (k == 100000) throw std::system_error(std::make_error_code(std::errc::file_exists), path_utf8(p));
  }
}

void trim_dots_blanks(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

// Cuts a UTF-8 text to at most n bytes without splitting a character.
void cut_utf8(std::string& s, std::size_t n) {
  if (s.size() <= n) return;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

}  // namespace

std::string _safe_part(const std::string& part) {
  std::string s = part;
  for (char& c : s)
    if (refused_on_windows(static_cast<unsigned char>(c))) c = '_';
  trim_dots_blanks(s);
  if (s.size() > MAX_PART_BYTES) {
    // A name of up to 255 UTF-16 units is fine on NTFS and exFAT but may pass the 255-byte limit
    // of other file systems once in UTF-8; keep the extension and shorten the rest.
    std::string ext;
    auto dot = s.rfind('.');
    if (dot != std::string::npos && dot > 0 && s.size() - dot <= 16) ext = s.substr(dot);
    s.resize(s.size() - ext.size());
    cut_utf8(s, MAX_PART_BYTES - ext.size());
    trim_dots_blanks(s);
    s += ext;
  }
  if (!s.empty() && reserved_device(s)) s.insert(s.begin(), '_');
  return s;
}

std::vector<std::string> _path_parts(const std::string& rel, const std::string& fallback) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find_first_of("\\/", start);
    if (end == std::string::npos) end = rel.size();
    // "." and ".." end up empty here too, since trailing dots go.
    std::string p = _safe_part(rel.substr(start, end - start));
    if (!p.empty()) parts.push_back(std::move(p));
    start = end + 1;
  }
  if (parts.empty()) parts.push_back(_safe_part(fallback));
  return parts;
}

fs::path _write_parts(const fs::path& dest, const std::vector<std::string>& parts, const Producer& produce) {
  if (parts.empty()) throw std::invalid_argument("no file name");
  // Nothing is created until the content starts to come: a file whose data cannot be read at
  // all leaves no empty file or folder behind.
  std::optional<OutputFile> file;
  fs::path path;
  auto open = [&] {
    ensure_dir(dest);
    fs::path dir = dest;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) dir = enter_folder(dir, parts[i]);
    auto made = create_free(dir / u8path(parts.back()));
    file.emplace(std::move(made.first));
    path = std::move(made.second);
  };
  produce([&](ByteView piece) {
    if (!file) open();
    file->write(piece);
  });
  if (!file) open();
  file->close();
  return path;
}

}  // namespace quellmark::undelete
