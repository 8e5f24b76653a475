# The Windows programs import WINHTTP.dll and bcrypt.dll late (delay-loaded). Neither is a
# KnownDLL, so a plain import would be resolved by the Windows loader before the program's first
# line runs, searching the program's own folder first: a DLL of that name placed beside the
# program would run inside the elevated process. Imported late, each is loaded at its first use,
# after the process set-up, and by platform/windows/delay_load_hooks.cpp from the system
# directory only. The plain imports that remain (KERNEL32, ADVAPI32, SHELL32, ole32, msvcrt) are
# KnownDLLs, which the loader takes, with their own imports, from the system's copies.
#
# lld imports a DLL late (--delayload) when its functions come from a short import library, the
# form llvm-dlltool writes; the toolchain's own import libraries are in the long form of GNU
# dlltool, which lld links as plain imports. So the functions of the toolchain's import library
# are listed in a .def and llvm-dlltool makes the short import library of it. lld then writes the
# delay-import directory of the PE header, which dumpbin, Dependencies and similar tools read.
# The C runtime's delay-load helper (__delayLoadHelper2, libmingwex) resolves the functions.

# The hooks of the delay-load helper: an object of every program that imports late (as an archive
# member they would come too late: the helper's default hooks would already have been taken).
set(QUORVANE_DELAY_LOAD_HOOKS ${PROJECT_SOURCE_DIR}/platform/windows/delay_load_hooks.cpp)

# Makes (at configure time) the short import library of the toolchain's import library `name`
# (winhttp -> libwinhttp.a) and returns what a program links to import that DLL late: the library
# and the linker's --delayload of the DLL.
function(quorvane_delay_import_library out_var name)
  find_library(QUORVANE_IMPORT_LIBRARY_${name} NAMES ${name} REQUIRED NO_CACHE)
  if(NOT CMAKE_NM OR NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "the Windows toolchain needs nm and llvm-dlltool for the delay-import libraries")
  endif()
  set(import_library ${QUORVANE_IMPORT_LIBRARY_${name}})
  set(dir ${CMAKE_BINARY_DIR}/delay-imports)
  file(MAKE_DIRECTORY ${dir})
  # The DLL's name, as the import library's members spell it (WINHTTP.dll, bcrypt.dll).
  file(STRINGS ${import_library} dll REGEX "^[A-Za-z0-9_.-]+\\.[dD][lL][lL]$")
  list(REMOVE_DUPLICATES dll)
  list(LENGTH dll dll_count)
  if(NOT dll_count EQUAL 1)
    message(FATAL_ERROR "${import_library} does not name one DLL (${dll})")
  endif()
  # The functions are the defined code symbols of the import library (data exports have none).
  execute_process(COMMAND ${CMAKE_NM} --defined-only ${import_library}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CMAKE_NM} could not read ${import_library}")
  endif()
  # On 32-bit x86 a stdcall function's symbol is _Name@bytes: the .def names it Name@bytes, and
  # llvm-dlltool -k imports it from the DLL as Name.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(symbol_pattern "[0-9a-f]+ T _[A-Za-z0-9_]+@[0-9]+")
    set(symbol_prefix "^[0-9a-f]+ T _")
    set(dlltool_machine -m i386 -k)
  else()
    set(symbol_pattern "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_]*")
    set(symbol_prefix "^[0-9a-f]+ T ")
    set(dlltool_machine -m i386:x86-64)
  endif()
  string(REGEX MATCHALL "${symbol_pattern}" code_symbols "${symbols}")
  set(functions "")
  foreach(entry ${code_symbols})
    string(REGEX REPLACE "${symbol_prefix}" "" function "${entry}")
    list(APPEND functions ${function})
  endforeach()
  list(REMOVE_DUPLICATES functions)
  list(SORT functions)
  if(NOT functions)
    message(FATAL_ERROR "${import_library} lists no functions")
  endif()
  list(JOIN functions "\n" exports)
  file(WRITE ${dir}/${name}.def "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
  set(library ${dir}/lib${name}-short.a)
  execute_process(COMMAND ${CMAKE_DLLTOOL} ${dlltool_machine} -d ${name}.def -l lib${name}-short.a
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make the import library of ${dll}")
  endif()
  set(${out_var} ${library} -Wl,--delayload=${dll} PARENT_SCOPE)
endfunction()
