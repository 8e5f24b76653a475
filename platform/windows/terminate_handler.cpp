// The Windows program's terminate handler: linked into every Windows program in place of
// libstdc++'s verbose one, which would print the name of an escaped exception to stderr and pull
// the C++ demangler into the program (about 70 KiB of a release). The program prints nothing but
// its progress lines; it ends the same way, by abort().
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
