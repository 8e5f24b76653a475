# Cross-compiling the Windows programs with Debian's clang 19 and lld 19 for x86_64-w64-mingw32,
# on the headers, C runtime and libstdc++ of Debian's mingw-w64 (posix threads flavour). This is
# the toolchain of the release and of the Wine lane: gcc's mingw-w64 port writes neither a PDB nor
# the Control Flow Guard tables, and GNU ld leaves the delay-import directory empty.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORVANE_MINGW_TARGET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw-w64.cmake)
