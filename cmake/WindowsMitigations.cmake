# The exploit mitigations of every Windows program, the release and the programs that the Wine
# lane runs alike (clang and lld, cmake/clang-mingw-w64-x86_64.cmake):
#   - Control Flow Guard: indirect calls go through the guard's dispatch (-mguard=cf), and lld
#     writes the table of the functions whose address is taken and marks the image GUARD_CF
#     (--guard-cf); the load configuration that carries the table is the program's own
#     (platform/windows/load_config.cpp);
#   - stack cookies in every function with a local array or an address-taken local
#     (-fstack-protector-strong); the cookie and its check are the program's own as well, the
#     cookie drawn by the loader (platform/windows/load_config.cpp), not gcc's libssp;
#   - the CET shadow-stack compatibility flag (an extended DLL characteristics debug entry);
#   - ASLR with high-entropy addresses and a non-executable stack and heap, as lld gives a
#     MinGW image by default, stated here so that no default can drop them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the Windows programs are built with clang and lld "
                      "(cmake/clang-mingw-w64-x86_64.cmake); ${CMAKE_CXX_COMPILER_ID} builds the "
                      "compile check only (the windows-gcc preset)")
endif()
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-mguard=cf> $<$<COMPILE_LANGUAGE:CXX>:-fstack-protector-strong>)
add_link_options(-Wl,--guard-cf -Wl,-Xlink=/cetcompat -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)

# The load configuration, with the guard's pointers and the stack cookie, in every program.
# Nothing in the code names _load_config_used: the linker looks for it only after the archives
# are read, so the link asks for it up front.
add_library(quorvane_load_config STATIC ${PROJECT_SOURCE_DIR}/platform/windows/load_config.cpp)
target_link_libraries(quorvane_load_config PRIVATE quorvane_warnings)
link_libraries(quorvane_load_config)
add_link_options(-Wl,--undefined=_load_config_used)
