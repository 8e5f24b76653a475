# What both Windows toolchains of clang 19 and lld 19 share (cmake/clang-mingw-w64-x86_64.cmake,
# cmake/clang-mingw-w64-i686.cmake): they set CMAKE_SYSTEM_PROCESSOR and QUORVANE_MINGW_TARGET,
# then include this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_C_COMPILER_TARGET ${QUORVANE_MINGW_TARGET})
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_CXX_COMPILER_TARGET ${QUORVANE_MINGW_TARGET})
set(CMAKE_RC_COMPILER ${QUORVANE_MINGW_TARGET}-windres)
set(CMAKE_AR llvm-ar-19)
set(CMAKE_RANLIB llvm-ranlib-19)
set(CMAKE_NM llvm-nm-19)
set(CMAKE_OBJCOPY llvm-objcopy-19)
set(CMAKE_DLLTOOL llvm-dlltool-19)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVANE_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# clang takes the posix flavour of gcc's runtime (libstdc++ with std::thread on winpthreads).
# Programs with a wmain() entry point add -municode themselves (quorvane_use_wide_entry).
# DLLs (the setup plugins) are linked alike: GNU ld knows none of the mitigations' options.
set(QUORVANE_MINGW_LINK_FLAGS "-fuse-ld=lld-19 -static -static-libgcc -static-libstdc++ -lpthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${QUORVANE_MINGW_LINK_FLAGS})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${QUORVANE_MINGW_LINK_FLAGS})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${QUORVANE_MINGW_LINK_FLAGS})
