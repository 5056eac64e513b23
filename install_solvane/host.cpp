/*
 * Maps product paths under SOLVANE_DIR onto product_root when a root is set, and provides the
 * shared default Host, which has the system registry and an empty root.
 */
#include "host.hpp"

#include "constants.hpp"
#include "text.hpp"

namespace install_solvane {

std::filesystem::path Host::local(std::string_view product_path) const {
  // An empty root, or a path that does not begin with SOLVANE_DIR, is converted unchanged; the
  // prefix test is case-sensitive.
  if (product_root.empty() || !product_path.starts_with(SOLVANE_DIR)) return u8path(product_path);
  std::filesystem::path p = product_root;
  std::string_view rest = product_path.substr(SOLVANE_DIR.size());
  // The remainder is split on backslashes and empty parts are skipped, so '\VBA\solvane2027.xlam'
  // becomes root/VBA/solvane2027.xlam on any platform.
  while (!rest.empty()) {
    std::size_t cut = rest.find('\\');
    std::string_view part = rest.substr(0, cut);
    if (!part.empty()) p /= u8path(part);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return p;
}

const Host& system_host() {
  static const Host host{system_registry(), {}};
  return host;
}

}  // namespace install_solvane
