#pragma once
// Errors that the front end raises itself (files, missing objects, bad
// arguments). Like the package's automation errors, and of the same base,
// they carry a number and a description and end the program after a report.

#include <cstdint>

#include "automation/Automation.h"

namespace fieldtab {

// Fixed error numbers of the front end, beside the package's 1001 to 1901.
enum TaskErrorNumber : std::int32_t {
    kErrFileOpen = 2001,       // a file cannot be opened or created
    kErrFileWrite = 2002,      // a result file cannot be written or put in place
    kErrFileRead = 2003,       // the node file cannot be read
    kErrNoResults = 2004,      // a tabulation without results of a solve
    kErrNotConnected = 2005,   // a step that needs the problem before ConnectSolver
    kErrNoObject = 2006,       // the package gave no object where one is needed
    kErrBadArgument = 2007,    // a grid whose steps would never reach the bound
    kErrNotANumber = 2008,     // the package gave a value that is not a finite number
    kErrTooManyNodes = 2009,   // more nodes than the 32-bit count can hold
    kErrMeshMismatch = 2010,   // the converter's node table is not the mesh that was solved
    kErrNodeTableCut = 2011,   // the node table ends before the triangles begin
    kErrNodesCoincide = 2012,  // nodes printed at one point, and no values by node index
    kErrUnexpected = 2999,     // anything else
};

class TaskError : public automation::NumberedError {
  public:
    using automation::NumberedError::NumberedError;
};

}  // namespace fieldtab
