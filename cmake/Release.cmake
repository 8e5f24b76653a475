# The release of the Windows program: small, static, stripped and reproducible.
#
# Two builds of one commit give the same bytes whatever the directory and the hour:
#   - the PE timestamp is SOURCE_DATE_EPOCH: taken from the environment when set, otherwise the
#     commit time of the source tree's HEAD; the linker reads it from its environment;
#   - the source and build directories are mapped away (__FILE__ and the symbols);
#   - the PDB's GUID is a hash of the link's output (lld does so when the timestamp is given),
#     and the program names its PDB by file name only;
#   - archives carry no member timestamps or owners.
# The static toolchain flags (-static, -static-libgcc, -static-libstdc++) keep every DLL but the
# system's own out of the import table.
#
# Each release program is linked with CodeView debug information, which lld writes into a PDB
# beside it (quorvane-fetch.pdb) and names in the program's debug directory (a CodeView record:
# the PDB's GUID, age and file name), so that debuggers, crash-dump tools and symbol servers
# match the two. The program itself carries no symbol: it is stripped, padded and given its PE
# checksum and, when a signing key is configured, an Authenticode signature
# (cmake/ReleaseProgram.cmake does these steps after the link).
#
# Signing settings, all optional; without a key the release is unsigned:
#   QUORVANE_SIGN_PKCS12          a PKCS#12 file with the code-signing certificate and its key
#   QUORVANE_SIGN_PKCS11_MODULE   instead: a PKCS#11 module whose token holds the key,
#   QUORVANE_SIGN_PKCS11_KEY      the key's PKCS#11 URI,
#   QUORVANE_SIGN_CERTS           and a PEM file with the certificate and its chain
#   QUORVANE_SIGN_PASSWORD_FILE   a file holding the PKCS#12 password or the token PIN
#   QUORVANE_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamping service, so that the signature
#                                 outlives the certificate
# The password itself is never a setting: it stays in its file, which osslsigncode reads.

option(QUORVANE_RELEASE "Build the size-optimised, reproducible release program" OFF)
# What the settings file beside the program says about its signature.
set(QUORVANE_SETTING_SIGNATURE unsigned)
set(QUORVANE_SETTING_TIMESTAMP none)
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
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct HEAD
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --absolute-git-dir
                    OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
      # A new commit or checkout must reach the timestamp: configure again when HEAD moves.
      foreach(head_file ${git_dir}/HEAD ${git_dir}/logs/HEAD)
        if(EXISTS ${head_file})
          set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_file})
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
  # The build directory, the compilation directory of the debug information, becomes "." (an empty
  # replacement would leave it as it is).
  $<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>
  $<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>
  $<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>
  # For the PDB; debug information changes no generated instruction.
  $<$<COMPILE_LANGUAGE:CXX>:-g>
  $<$<COMPILE_LANGUAGE:CXX>:-gcodeview>
  # The compilation directory is ".": with it the object's own name in its symbols stays relative
  # to the build directory (the linker then roots it at /pdbsourcepath).
  $<$<COMPILE_LANGUAGE:CXX>:-fdebug-compilation-dir=.>
  # The compiler's command line (with the build directory) stays out of the PDB.
  $<$<COMPILE_LANGUAGE:CXX>:-gno-codeview-command-line>)
# --pdb= with no name: the program's name with .pdb, beside it. /pdbaltpath:%_PDB% keeps the build
# directory out of the CodeView record (the file name only). -s drops the symbol table and the
# DWARF that the toolchain's own libraries carry; the PDB keeps every symbol.
add_link_options(-Wl,--gc-sections -Wl,--insert-timestamp -Wl,--pdb= -Wl,-Xlink=/pdbaltpath:%_PDB%
                 -Wl,-Xlink=/pdbsourcepath:/quorvane-fetch -Wl,-s)

# The compiler (__DATE__, __TIME__) and the linker (the PE timestamp) read the epoch from their
# environment, whatever the environment of the build itself.
set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUORVANE_SOURCE_DATE_EPOCH})
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUORVANE_SOURCE_DATE_EPOCH})

set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")

# ---------------------------------------------------------------------------
# Signing settings.
# ---------------------------------------------------------------------------
set(QUORVANE_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file with the Authenticode certificate and key (optional)")
set(QUORVANE_SIGN_PKCS11_MODULE "" CACHE FILEPATH "PKCS#11 module of the token that holds the signing key (optional)")
set(QUORVANE_SIGN_PKCS11_KEY "" CACHE STRING "PKCS#11 URI of the signing key on the token")
set(QUORVANE_SIGN_CERTS "" CACHE FILEPATH "PEM file with the signing certificate and its chain (with PKCS#11)")
set(QUORVANE_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the PKCS#12 password or the token PIN")
set(QUORVANE_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping URL for the signature (optional)")

# A signing key or its password inside the source tree is one `git add` away from publication.
function(quorvane_check_outside_tree setting)
  set(path "${${setting}}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "${setting} '${path}' is not a file")
  endif()
  file(REAL_PATH "${path}" real)
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" tree)
  cmake_path(IS_PREFIX tree "${real}" NORMALIZE inside)
  if(inside)
    message(FATAL_ERROR "${setting} '${path}' lies inside the source tree: keep signing keys and "
                        "passwords out of it")
  endif()
endfunction()

set(QUORVANE_SIGN_METHOD "")
if(QUORVANE_SIGN_PKCS12 AND QUORVANE_SIGN_PKCS11_MODULE)
  message(FATAL_ERROR "QUORVANE_SIGN_PKCS12 and QUORVANE_SIGN_PKCS11_MODULE exclude each other")
elseif(QUORVANE_SIGN_PKCS12)
  set(QUORVANE_SIGN_METHOD pkcs12)
  quorvane_check_outside_tree(QUORVANE_SIGN_PKCS12)
elseif(QUORVANE_SIGN_PKCS11_MODULE)
  set(QUORVANE_SIGN_METHOD pkcs11)
  if(NOT QUORVANE_SIGN_PKCS11_KEY MATCHES "^pkcs11:")
    message(FATAL_ERROR "QUORVANE_SIGN_PKCS11_KEY '${QUORVANE_SIGN_PKCS11_KEY}' is not a pkcs11: URI")
  endif()
  if(NOT QUORVANE_SIGN_CERTS OR NOT EXISTS "${QUORVANE_SIGN_CERTS}")
    message(FATAL_ERROR "signing with a PKCS#11 key needs QUORVANE_SIGN_CERTS, its certificate chain")
  endif()
endif()
if(QUORVANE_SIGN_METHOD)
  if(NOT QUORVANE_SIGN_PASSWORD_FILE)
    message(FATAL_ERROR "signing needs QUORVANE_SIGN_PASSWORD_FILE, the file holding the key's password or PIN")
  endif()
  quorvane_check_outside_tree(QUORVANE_SIGN_PASSWORD_FILE)
  if(QUORVANE_SIGN_TIMESTAMP_URL AND NOT QUORVANE_SIGN_TIMESTAMP_URL MATCHES "^https?://[^ ]+$")
    message(FATAL_ERROR "QUORVANE_SIGN_TIMESTAMP_URL '${QUORVANE_SIGN_TIMESTAMP_URL}' is not an http(s) URL")
  endif()
  find_program(QUORVANE_OSSLSIGNCODE osslsigncode REQUIRED)
  set(QUORVANE_SETTING_SIGNATURE authenticode-sha256)
  if(QUORVANE_SIGN_TIMESTAMP_URL)
    set(QUORVANE_SETTING_TIMESTAMP ${QUORVANE_SIGN_TIMESTAMP_URL})
  endif()
  message(STATUS "quorvane-fetch: Authenticode SHA-256 signature with a ${QUORVANE_SIGN_METHOD} key, "
                 "timestamp ${QUORVANE_SETTING_TIMESTAMP}")
else()
  message(STATUS "quorvane-fetch: no signing key configured, the release is unsigned")
endif()

# The steps after the link of a release program: padding and PE checksum, signature. A failed step
# removes every release program of the build, so that no half-made release is ever taken for a
# built one: in a reused build directory the other programs would otherwise be the previous
# build's, signed with another key or none, beside a fetcher that fails to build. Each program
# names itself in <build>/release-programs/ for that (QUORVANE_RELEASE_PROGRAMS_DIR). The step
# reads its settings from a file (a PKCS#11 URI holds semicolons, which a command line of CMake's
# would split); the file names the key and the password file, never the password. A change of
# them links the program again.
# The 32-bit build of the tree (tools/inno-plugin) lists its programs in the outer build's folder.
set(QUORVANE_RELEASE_PROGRAMS_DIR ${CMAKE_BINARY_DIR}/release-programs CACHE PATH
    "Where each release program names itself, so that a failed step removes them all")
function(quorvane_release_program target)
  set(step_settings ${CMAKE_BINARY_DIR}/release-program-settings.cmake)
  file(CONFIGURE OUTPUT ${step_settings} @ONLY CONTENT [==[
# Generated by configure; read by cmake/ReleaseProgram.cmake.
set(PYTHON [[@QUORVANE_PYTHON@]])
set(PE_FINISH [[@PROJECT_SOURCE_DIR@/tools/pe_finish.py]])
set(SIGN_METHOD [[@QUORVANE_SIGN_METHOD@]])
set(OSSLSIGNCODE [[@QUORVANE_OSSLSIGNCODE@]])
set(SIGN_PKCS12 [[@QUORVANE_SIGN_PKCS12@]])
set(SIGN_PKCS11_MODULE [[@QUORVANE_SIGN_PKCS11_MODULE@]])
set(SIGN_PKCS11_KEY [[@QUORVANE_SIGN_PKCS11_KEY@]])
set(SIGN_CERTS [[@QUORVANE_SIGN_CERTS@]])
set(SIGN_PASSWORD_FILE [[@QUORVANE_SIGN_PASSWORD_FILE@]])
set(SIGN_TIMESTAMP_URL [[@QUORVANE_SIGN_TIMESTAMP_URL@]])
set(SIGN_DESCRIPTION [[@PROJECT_NAME@]])
set(RELEASE_PROGRAMS [[@QUORVANE_RELEASE_PROGRAMS_DIR@]])
]==])
  file(GENERATE OUTPUT ${QUORVANE_RELEASE_PROGRAMS_DIR}/${target}.txt CONTENT "$<TARGET_FILE:${target}>")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DSETTINGS=${step_settings}
            -P ${PROJECT_SOURCE_DIR}/cmake/ReleaseProgram.cmake
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
               ${step_settings} ${PROJECT_SOURCE_DIR}/cmake/ReleaseProgram.cmake
               ${PROJECT_SOURCE_DIR}/tools/pe_finish.py)
endfunction()
