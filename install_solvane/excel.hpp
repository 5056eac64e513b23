// Excel registration: the product's add-in in a numbered OPEN value of every Excel version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "constants.hpp"
#include "host.hpp"
#include "registry.hpp"

namespace install_solvane {

// Office versions that have an Excel key, highest first.
std::vector<std::string> find_excel_versions(Registry& reg = system_registry());

bool install_excel(const LogFn& log, const Host& host = system_host());

// A name of digits with at most one point reads as its number; any other name is 0.
double _version_sort_value(std::string_view name);

}  // namespace install_solvane
