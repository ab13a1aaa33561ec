#pragma once
// The program's name, version and icon, set on the application at start.

namespace fieldtab {

inline constexpr const char* kProgramVersion = "1.00";

// Needs the application object to exist.
void SetUpApplication();

// A write that raises SIGPIPE (a reader gone) or SIGXFSZ (beyond the file
// size limit) reports it as an error instead of ending the program.
void IgnoreWriteSignals();

}  // namespace fieldtab
