#pragma once
// The program's name, version and icon, set on the application at start.

namespace fieldtab {

inline constexpr const char* kProgramVersion = "1.00";

// Needs the application object to exist.
void SetUpApplication();

}  // namespace fieldtab
