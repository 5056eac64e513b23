// Whole-file reads and writes with the system's own failure texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace install_solvane {

// Each throws std::runtime_error carrying the system's message on failure.
std::string read_whole_file(const std::filesystem::path& p);
// Replaces the whole content of an existing file.
void overwrite_file(const std::filesystem::path& p, std::string_view bytes);
void delete_file(const std::filesystem::path& p);

// A link or junction to somewhere else; the support-folder search never follows one.
bool is_link(const std::filesystem::path& p);

// The environment variable as UTF-8 text and as a path, or nothing when it is not set.
bool read_env(const char* name, std::string& text, std::filesystem::path& path);

#ifdef _WIN32
std::string windows_error_text(unsigned long code);
#endif

}  // namespace install_solvane
