// What the steps reach outside themselves: the registry, and where the product folder lies.
#pragma once

#include <filesystem>
#include <string_view>

#include "registry.hpp"

namespace install_solvane {

struct Host {
  Registry& registry;
  // Empty: the product paths are used as they are named. Otherwise the folder that stands in
  // for SOLVANE_DIR, so the steps can run against a product folder elsewhere.
  std::filesystem::path product_root;

  // The local path of SOLVANE_DIR or of a path inside it.
  std::filesystem::path local(std::string_view product_path) const;
};

// The system registry and the product folder where it belongs.
const Host& system_host();

}  // namespace install_solvane
