// The handle check at process exit, a debugging aid of the platform for test runs.
//
// With W32_HANDLE_CHECK=1 in the environment, a process that ends through exit() (a return from
// wmain included) must have closed every handle except the two that a download run keeps until
// the process ends: the lock file and the cancel event (the standard handles are the process's
// own and do not count). Anything more is a leak: the check names
// what is open on stderr and ends the process with handleLeakExitCode, which the program itself
// never returns. Without the variable nothing is checked and nothing changes.
#pragma once

#include <string>

namespace w32 {

inline constexpr int handleLeakExitCode = 86;
inline constexpr char handleCheckVariable[] = "W32_HANDLE_CHECK";

// A description of the handles open beyond that allowance, or empty text when there are none.
std::string handleLeakReport();

// Registers the check with atexit when the environment asks for it. Called by main() before wmain().
void installHandleCheck();

}  // namespace w32
