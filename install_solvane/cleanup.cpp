#include "cleanup.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>

#include "os.hpp"
#include "text.hpp"

namespace install_solvane {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char SEP = '\\';
#else
constexpr char SEP = '/';
#endif

bool is_sep(char c) { return c == '/' || c == SEP; }

// Windows name matching: ASCII letters without regard to case, "*" for any run, and no
// wildcard ever matching a name that begins with ".".
bool name_matches(std::string_view pattern, std::string_view name) {
  if (name.starts_with('.') && pattern.find('*') != std::string_view::npos) return false;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && fold(pattern[p]) == fold(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Subfolders that the search may enter: real folders, not links, not hidden by a leading dot.
std::vector<std::pair<std::string, fs::path>> subfolders(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = path_text(p.filename());
    if (name.starts_with('.') || is_link(p)) continue;
    std::error_code sec;
    if (!fs::is_directory(fs::symlink_status(p, sec))) continue;
    out.emplace_back(std::move(name), p);
  }
  return out;
}

// Every "Support" at any depth below dir, walked with a list rather than recursion so that a
// very deep tree cannot exhaust the stack. This also covers the R*\*\Support pattern, whose
// hits are all found here with the same text.
void collect_support(const fs::path& dir, const std::string& text,
                     std::vector<SupportFolder>& out) {
  std::vector<std::pair<fs::path, std::string>> todo{{dir, text}};
  while (!todo.empty()) {
    auto [here, here_text] = std::move(todo.back());
    todo.pop_back();
    for (auto& [name, path] : subfolders(here)) {
      if (name_matches("Support", name)) out.push_back({here_text + SEP + "Support", path});
      todo.emplace_back(path, here_text + SEP + name);
    }
  }
}

// The folder's acaddoc.lsp as the file system names it; a file system that tells case apart
// may hold it under other capitals, which Windows would open all the same.
fs::path find_target(const fs::path& folder) {
  fs::path exact = folder / "acaddoc.lsp";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(exact, ec))) return exact;
  std::vector<fs::path> other;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (name_matches("acaddoc.lsp", path_text(it->path().filename()))) other.push_back(it->path());
  if (other.empty()) return exact;
  return *std::min_element(other.begin(), other.end());
}

}  // namespace

std::vector<SupportFolder> find_autocad_support_folders() {
  std::string base_text;
  fs::path base;
  std::string appdata_text;
  fs::path appdata;
  if (read_env("APPDATA", appdata_text, appdata) && !appdata_text.empty()) {
    base_text = appdata_text;
    if (!is_sep(base_text.back())) base_text += SEP;
    base_text += "Autodesk";
    base = appdata / "Autodesk";
  } else {
    base_text = "Autodesk";
    base = "Autodesk";
  }
  std::error_code ec;
  if (!fs::is_directory(base, ec)) return {};

  std::vector<SupportFolder> found;
  for (auto& [name, path] : subfolders(base))
    if (name_matches("AutoCAD*", name)) collect_support(path, base_text + SEP + name, found);

  std::sort(found.begin(), found.end(), [](const SupportFolder& a, const SupportFolder& b) {
    return a.path != b.path ? a.path < b.path : a.on_disk < b.on_disk;
  });
  std::set<fs::path> seen;
  std::vector<SupportFolder> out;
  for (auto& f : found)
    if (seen.insert(f.on_disk).second) out.push_back(std::move(f));
  return out;
}

std::optional<std::string> _strip_loader_blocks(std::string_view content) {
  std::size_t start = content.find(LOADER_MARK);
  if (start == std::string_view::npos) return std::nullopt;
  std::string kept;
  std::size_t pos = 0;
  while (start != std::string_view::npos) {
    std::size_t end = content.find(LOADER_END, start + LOADER_MARK.size());
    if (end == std::string_view::npos) break;
    kept.append(content.substr(pos, start - pos));
    pos = end + LOADER_END.size();
    start = content.find(LOADER_MARK, pos);
  }
  kept.append(content.substr(pos));
  return std::string(trim_space(kept));
}

void cleanup_acaddoc(const LogFn& log) {
  for (const SupportFolder& folder : find_autocad_support_folders()) {
    std::string shown = folder.path + SEP + "acaddoc.lsp";
    fs::path target = find_target(folder.on_disk);
    std::error_code ec;
    if (!fs::exists(target, ec)) continue;
    try {
      std::optional<std::string> rest = _strip_loader_blocks(read_whole_file(target));
      if (!rest) continue;
      if (rest->empty()) {
        delete_file(target);
        log("  ~ Loader acaddoc.lsp lama dihapus: " + shown);
      } else {
        overwrite_file(target, *rest);
        log("  ~ Loader acaddoc.lsp lama dibersihkan: " + shown);
      }
    } catch (const std::exception& e) {
      log("  ! Gagal bersihkan " + shown + " : " + e.what());
    }
  }
}

}  // namespace install_solvane
