// Removal of the loader blocks that earlier installers left in acaddoc.lsp files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "constants.hpp"

namespace install_solvane {

struct SupportFolder {
  std::string path;                 // as shown: the APPDATA base, names as on disk, "Support"
  std::filesystem::path on_disk;    // the folder as the file system names it
};

// Every AutoCAD support folder of the user, each once, in ascending order of its text.
std::vector<SupportFolder> find_autocad_support_folders();

void cleanup_acaddoc(const LogFn& log);

// The content without its loader blocks and with its ends trimmed; nothing when it holds no
// start marker. Bytes are cut, never re-encoded.
std::optional<std::string> _strip_loader_blocks(std::string_view content);

}  // namespace install_solvane
