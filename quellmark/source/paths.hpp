// The one road from UTF-8 text to file-system paths, and output files that never replace
// anything already on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "bytes.hpp"

namespace quellmark {

namespace fs = std::filesystem;

// UTF-8 text to a path on every platform (the narrow path constructor would use the ANSI code
// page on Windows and corrupt names).
fs::path u8path(std::string_view utf8);
std::string path_utf8(const fs::path& p);

#ifdef _WIN32
std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view w);
#endif

// Creates the folder with its missing parents. A folder that another job created at the same
// moment counts as success; a failure throws std::system_error.
void ensure_dir(const fs::path& dir);

// A file created for writing raw bytes; closed by its destructor on every path.
class OutputFile {
 public:
  OutputFile(OutputFile&& o) noexcept;
  OutputFile& operator=(OutputFile&& o) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates the file only when nothing stands at the path yet; throws std::system_error
  // (std::errc::file_exists when something does).
  static OutputFile create_new(const fs::path& p);

  void write(ByteView data);  // throws std::system_error
  void close();               // throws when the last bytes cannot be flushed

 private:
  OutputFile() = default;
  std::string name_;
#ifdef _WIN32
  void* h_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// "name.ext", then "name (1).ext", "name (2).ext", ... : the first that does not exist yet.
fs::path numbered_variant(const fs::path& p, unsigned k);

// Creates a new file at the wanted path or, when that is taken, at its first free numbered
// variant. Returns the open file and the path it got.
std::pair<OutputFile, fs::path> create_free(const fs::path& wanted);

}  // namespace quellmark
