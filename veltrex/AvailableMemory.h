#pragma once
// The memory this process could still take: what the system reports
// available (MemAvailable), but never more than the address space its limit
// (RLIMIT_AS, `ulimit -v`) leaves beside what the process maps already.

namespace veltrex {

// Bytes; infinity when neither is known.
double AvailableBytes();

// The two parts, for tests and reports: MemAvailable, and the room left
// under the address-space limit (infinity without a limit).
double SystemAvailableBytes();
double AddressSpaceLeftBytes();

}  // namespace veltrex
