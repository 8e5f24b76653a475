// The Windows program's terminate handler: linked into every Windows program in place of
// libstdc++'s verbose one, which would print the name of an escaped exception to stderr and pull
// the C++ demangler into the program (about 70 KiB of a release). The program prints nothing but
// its progress lines.
//
// A terminate (an exception through a noexcept frame, a throw during unwinding, a thread left
// joinable) is an unexpected error like any other: exit code 5. abort() would end the process
// with 3 under msvcrt, the code that the installer reads as a network failure. The process ends
// at once, with nothing of the C runtime's exit run in a state that nobody planned for.
#include <windows.h>

#include <cstdlib>

namespace {

constexpr UINT exitUnexpected = 5;

}  // namespace

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  TerminateProcess(GetCurrentProcess(), exitUnexpected);
  std::_Exit(static_cast<int>(exitUnexpected));  // not reached: the call above does not return
}

}  // namespace __gnu_cxx
