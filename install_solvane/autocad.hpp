// AutoCAD registration: the product folder on every profile's support and trusted paths.
#pragma once

#include <functional>
#include <string>

#include "constants.hpp"
#include "host.hpp"
#include "registry.hpp"

namespace install_solvane {

// Receives one profile label and its open General key; the key closes when the receiver
// lets go of it, before the walk opens the next one.
using ProfileReceiver = std::function<void(const std::string& label, KeyPtr general)>;

void _iter_autocad_profile_general_keys(const ProfileReceiver& receive,
                                        Registry& reg = system_registry());

// Each returns the number of profiles that hold the entry after the step.
int add_support_path(const LogFn& log, const Host& host = system_host());
int add_trusted_path(const LogFn& log, const Host& host = system_host());

bool install_autocad(const LogFn& log, const Host& host = system_host());

}  // namespace install_solvane
