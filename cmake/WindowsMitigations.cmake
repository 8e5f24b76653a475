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
set(mitigation_compile_options -mguard=cf -fstack-protector-strong)
set(mitigation_link_options -Wl,--guard-cf -Wl,-Xlink=/cetcompat -Wl,--dynamicbase -Wl,--high-entropy-va
    -Wl,--nxcompat)
# A C name as the linker sees it: with a leading underscore on 32-bit x86.
set(QUORVANE_C_SYMBOL_PREFIX "")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The 32-bit image (the Inno Setup DLL): no high-entropy addresses and no shadow stack exist
  # for it. Its code registers no structured exception handler (C++ exceptions unwind by DWARF
  # tables), so it is marked NO_SEH: the system then takes no address in it for a handler, which
  # is what a safe handler table would say of an image with none (gcc's objects carry no
  # safe-handler marking, so lld cannot write that table; tests/release/README.md).
  set(mitigation_link_options -Wl,--guard-cf -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-seh)
  set(QUORVANE_C_SYMBOL_PREFIX "_")
endif()
foreach(option IN LISTS mitigation_compile_options)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${option}>)
endforeach()
add_link_options(${mitigation_link_options})

# The load configuration, with the guard's pointers and the stack cookie, in every program.
# Nothing in the code names _load_config_used: the linker looks for it only after the archives
# are read, so the link asks for it up front.
add_library(quorvane_load_config STATIC ${PROJECT_SOURCE_DIR}/platform/windows/load_config.cpp)
target_link_libraries(quorvane_load_config PRIVATE quorvane_warnings)
link_libraries(quorvane_load_config)
add_link_options(-Wl,--undefined=${QUORVANE_C_SYMBOL_PREFIX}_load_config_used)

# The guard function table of the toolchain's libraries and start-up objects (gcc-built:
# libstdc++, libgcc, the C runtime, winpthreads). lld takes into it every function that a
# relocation of such an object names, but GNU as names many functions through their section's
# symbol (vtable slots of std::bad_alloc::what, of std::error_category; the C runtime's
# initialisers in the tables that msvcrt's _initterm calls), which lld does not count as a
# function: a guarded indirect call to one would end the process. So the link reads copies of
# these archives and objects in which those relocations name the function
# (tools/coff_function_relocations.py), made at configure time into a folder searched before the
# toolchain's own (-L for the archives, -B for the start-up objects that clang adds). The folder
# is named relative to the build directory, where the link runs, so that the paths in a PDB are
# the same in every build directory.
set(QUORVANE_GUARDED_LIBRARY_DIR ${CMAKE_BINARY_DIR}/guard-libraries)
set(rewrite_tool ${PROJECT_SOURCE_DIR}/tools/coff_function_relocations.py)
file(MAKE_DIRECTORY ${QUORVANE_GUARDED_LIBRARY_DIR})
set(guarded_inputs "")
foreach(file libstdc++.a libgcc.a libgcc_eh.a libmingw32.a libmingwex.a libmsvcrt.a libmoldname.a libpthread.a
        crt2.o crt2u.o dllcrt2.o crtbegin.o crtend.o)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} --target=${CMAKE_CXX_COMPILER_TARGET} -print-file-name=${file}
                  OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${source}" OR NOT EXISTS "${source}")
    message(FATAL_ERROR "the toolchain's ${file} was not found (clang answered '${source}')")
  endif()
  file(REAL_PATH ${source} source)
  execute_process(COMMAND ${QUORVANE_PYTHON} ${rewrite_tool} ${source} ${QUORVANE_GUARDED_LIBRARY_DIR}/${file}
                  COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  # The check below reads both forms of a start-up object: the map names it by its path, and a
  # link that took the toolchain's own must fail too. An archive's member is named alone.
  list(APPEND guarded_inputs ${QUORVANE_GUARDED_LIBRARY_DIR}/${file})
  if(file MATCHES "\\.o$")
    list(APPEND guarded_inputs ${source})
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rewrite_tool})
file(RELATIVE_PATH guarded_library_dir ${CMAKE_BINARY_DIR} ${QUORVANE_GUARDED_LIBRARY_DIR})
set(guarded_library_options -L${guarded_library_dir} -B${guarded_library_dir}/)
add_link_options(${guarded_library_options})

# The rewritten archives and objects themselves, proven: a probe that uses the runtime as the
# programs do is linked as they are, and every function whose address the toolchain's objects in
# it take must be in its guard function table (tools/guard_table_check.py reads lld's map to
# learn which objects the link took).
set(probe_dir ${CMAKE_BINARY_DIR}/guard-probe)
set(probe_source ${CMAKE_CURRENT_LIST_DIR}/runtime_guard_probe.cpp)
set(check_tool ${PROJECT_SOURCE_DIR}/tools/guard_table_check.py)
file(MAKE_DIRECTORY ${probe_dir})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(delay_load_helper ___delayLoadHelper2@8)
else()
  set(delay_load_helper __delayLoadHelper2)
endif()
separate_arguments(probe_link_flags UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --target=${CMAKE_CXX_COMPILER_TARGET} -std=c++20 -O2 -municode
                        -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX ${mitigation_compile_options}
                        ${probe_source} ${QUORVANE_TERMINATE_HANDLER}
                        ${PROJECT_SOURCE_DIR}/platform/windows/load_config.cpp
                        ${probe_link_flags} ${mitigation_link_options} ${guarded_library_options}
                        -Wl,--undefined=${QUORVANE_C_SYMBOL_PREFIX}_load_config_used
                        -Wl,--undefined=${delay_load_helper}
                        -Wl,-Map=${probe_dir}/probe.map -o ${probe_dir}/probe.exe
                WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                RESULT_VARIABLE probe_linked OUTPUT_VARIABLE probe_output ERROR_VARIABLE probe_output)
if(NOT probe_linked EQUAL 0)
  message(FATAL_ERROR "the guard table probe (${probe_source}) did not link:\n${probe_output}")
endif()
execute_process(COMMAND ${QUORVANE_PYTHON} ${check_tool} ${probe_dir}/probe.exe ${probe_dir}/probe.map
                        ${guarded_inputs}
                WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                RESULT_VARIABLE probe_checked OUTPUT_VARIABLE check_output ERROR_VARIABLE check_output
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT probe_checked EQUAL 0)
  message(FATAL_ERROR "the rewritten toolchain archives and start-up objects leave functions out of the guard "
                      "function table (tools/coff_function_relocations.py):\n${check_output}")
endif()
message(STATUS "Control Flow Guard: ${check_output}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${probe_source} ${check_tool})
