#include <stdexcept>
#include "undelete.hpp"
namespace quellmark::undelete {
std::uint64_t _export_undelete(const std::string&, const std::string&, const std::string&, const std::set<std::string>&,
                               bool, std::int64_t, std::int64_t, bool, const UndeleteProgress&, StopFlag*) {
  throw std::runtime_error("not yet");
}
}
