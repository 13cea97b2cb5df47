// The C++ source that holds a parsed script's resources as one
// gui::ResourceModuleImage, registered before main.
#pragma once

#include "rc_script.h"

#include <string>

namespace rc {

std::string EmitModule(const Script& script, const std::string& moduleName,
                       const std::string& scriptPath);

} // namespace rc
