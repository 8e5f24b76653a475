# Cross-compiling the 32-bit x86 Windows code with Debian's clang 19 and lld 19 for
# i686-w64-mingw32, on the headers, C runtime and libstdc++ of Debian's mingw-w64 (posix threads
# flavour, DWARF unwinding). Only what a 32-bit process loads is built with it: the Inno Setup
# DLL (tools/inno-plugin), whose host, Setup, is a 32-bit program. The fetcher stays the one
# x86-64 program; the Windows build drives this one as a build of its own (tools/inno-plugin).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUORVANE_MINGW_TARGET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw-w64.cmake)
