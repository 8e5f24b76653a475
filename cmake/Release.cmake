# The release of the Windows program: small, static, stripped and reproducible.
#
# Two builds of one commit give the same bytes whatever the directory and the hour:
#   - the PE timestamp is SOURCE_DATE_EPOCH: taken from the environment when set, otherwise the
#     commit time of the source tree's HEAD; the linker reads it from its environment;
#   - the source and build directories are mapped away (__FILE__, and debug data before strip);
#   - archives carry no member timestamps or owners.
# The static toolchain flags (-static, -static-libgcc, -static-libstdc++) keep every DLL but the
# system's own out of the import table.

option(QUORVANE_RELEASE "Build the size-optimised, reproducible release program" OFF)
if(NOT QUORVANE_RELEASE)
  return()
endif()
if(NOT QUORVANE_TARGET_WINDOWS)
  message(FATAL_ERROR "the release is the Windows program: configure it with the windows-release preset")
endif()

# Seconds since 1970 of the commit that is built (0 outside a git checkout, with a warning).
function(quorvane_source_date_epoch out_var)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH '$ENV{SOURCE_DATE_EPOCH}' is not a number of seconds")
    endif()
    set(${out_var} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct HEAD
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --absolute-git-dir
                    OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
      # A new commit or checkout must reach the timestamp: configure again when HEAD moves.
      foreach(head_file ${git_dir}/HEAD ${git_dir}/logs/HEAD)
        if(EXISTS ${head_file})
          set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_file})
        endif()
      endforeach()
      set(${out_var} ${epoch} PARENT_SCOPE)
      return()
    endif()
  endif()
  message(WARNING "not a git checkout and SOURCE_DATE_EPOCH is not set: the PE timestamp is 0")
  set(${out_var} 0 PARENT_SCOPE)
endfunction()

quorvane_source_date_epoch(QUORVANE_SOURCE_DATE_EPOCH)
message(STATUS "quorvane-fetch: release build, SOURCE_DATE_EPOCH ${QUORVANE_SOURCE_DATE_EPOCH}, "
               "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")

# Size: -Os comes with MinSizeRel; unused functions and data are dropped at link time.
add_compile_options(
  $<$<COMPILE_LANGUAGE:CXX>:-ffunction-sections>
  $<$<COMPILE_LANGUAGE:CXX>:-fdata-sections>
  # The build directory usually lies inside the source directory: the last matching map wins.
  $<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>
  $<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>)
add_link_options(-Wl,--gc-sections -s -Wl,--insert-timestamp)

# The compiler (__DATE__, __TIME__) and the linker (the PE timestamp) read the epoch from their
# environment, whatever the environment of the build itself.
set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUORVANE_SOURCE_DATE_EPOCH})
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUORVANE_SOURCE_DATE_EPOCH})

set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
