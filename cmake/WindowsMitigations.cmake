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

# The guard function table of the toolchain's libraries (gcc-built: libstdc++, libgcc, the C
# runtime, winpthreads). lld takes into it every function that a relocation of such an object
# names, but GNU as names many functions through their section's symbol (vtable slots of
# std::bad_alloc::what, of std::error_category), which lld does not count as a function: a
# guarded indirect call to one would end the process. So the link reads copies of these
# archives in which those relocations name the function (tools/coff_function_relocations.py),
# made at configure time into a folder searched before the toolchain's own. The folder is named
# relative to the build directory, where the link runs, so that the archives' paths in a PDB are
# the same in every build directory.
set(QUORVANE_GUARDED_LIBRARY_DIR ${CMAKE_BINARY_DIR}/guard-libraries)
set(rewrite_tool ${PROJECT_SOURCE_DIR}/tools/coff_function_relocations.py)
file(MAKE_DIRECTORY ${QUORVANE_GUARDED_LIBRARY_DIR})
foreach(library stdc++ gcc gcc_eh mingw32 mingwex msvcrt moldname pthread)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} --target=${CMAKE_CXX_COMPILER_TARGET}
                          -print-file-name=lib${library}.a
                  OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${source}" OR NOT EXISTS "${source}")
    message(FATAL_ERROR "the toolchain's lib${library}.a was not found (clang answered '${source}')")
  endif()
  file(REAL_PATH ${source} source)
  execute_process(COMMAND ${QUORVANE_PYTHON} ${rewrite_tool} ${source}
                          ${QUORVANE_GUARDED_LIBRARY_DIR}/lib${library}.a
                  COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rewrite_tool})
file(RELATIVE_PATH guarded_library_dir ${CMAKE_BINARY_DIR} ${QUORVANE_GUARDED_LIBRARY_DIR})
add_link_options(-L${guarded_library_dir})
