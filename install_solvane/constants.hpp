// Fixed product paths and markers, and the one way every step reports.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace install_solvane {

inline constexpr std::string_view SOLVANE_DIR = "C:\\solvane2027";
inline constexpr std::string_view CUIX_PATH = "C:\\solvane2027\\Solvane.cuix";
inline constexpr std::string_view XLAM_PATH = "C:\\solvane2027\\VBA\\solvane2027.xlam";
inline constexpr std::string_view TRUSTED_ADD = "C:\\solvane2027\\...";
inline constexpr std::string_view LOADER_MARK = ";;; === SOLVANE LOADER (installer) ===";
inline constexpr std::string_view LOADER_END = ";;; === END SOLVANE LOADER ===";

// One log line, UTF-8, without a line end.
using LogFn = std::function<void(const std::string&)>;

}  // namespace install_solvane
