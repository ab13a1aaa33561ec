#pragma once
// The built-in stand-in package behind the automation interface: a steady
// heat-conduction solver on the meshes of model files.

#include <string>

#include "automation/Automation.h"

namespace veltrex {

// Registers the stand-in's application class under automation::kApplicationClass,
// replacing whatever was registered there.
void RegisterStandIn();

// A new application object of the stand-in.
automation::ObjectRef CreateApplication();

// The folder of the problem files: $VELTREX_PROBLEMS when set and not empty,
// else the current directory; absolute, without a trailing slash.
std::string ProblemsFolder();

}  // namespace veltrex
