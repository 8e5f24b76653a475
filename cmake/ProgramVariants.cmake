# The programs built from the shared object files: a program with a wmain() entry point, and the
# variants of the fetcher that differ only in their build-time settings (cmake/BuildSettings.cmake).

set(QUORVANE_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)
set(QUORVANE_MANIFEST_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/app.manifest.in)
set(QUORVANE_SETTINGS_TEXT_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/settings.txt.in)
if(QUORVANE_TARGET_WINDOWS)
  enable_language(RC)
  # An object of each program, not an archive member: it must be linked before libstdc++ asks.
  set(QUORVANE_TERMINATE_HANDLER ${PROJECT_SOURCE_DIR}/platform/windows/terminate_handler.cpp)
endif()
set(QUORVANE_VARIANTS_DIR ${CMAKE_BINARY_DIR}/variants)

# A program whose entry point is wmain(): -municode on Windows, the platform's main() elsewhere.
function(quorvane_use_wide_entry target)
  if(QUORVANE_TARGET_WINDOWS)
    target_compile_options(${target} PRIVATE -municode)
    target_link_options(${target} PRIVATE -municode)
  else()
    target_link_libraries(${target} PRIVATE w32posix_main)
  endif()
endfunction()

# quorvane_add_variant(NAME name [HOST host] [PAYLOAD file | DIGEST d SIZE n | GENERATE n [SEED s]]
#                      [PRIMARY | TEST_ONLY DESCRIPTOR_READER source])
#
# Links a program from the shared object files and a settings unit of its own. Every variant is
# described in variants/<name>.json (program, payload, host, url, digest, size, test_only) for the
# tests. A TEST_ONLY variant links DESCRIPTOR_READER, a library that defines
# readDirectoryDescriptor(), in place of the product's quorvane_directory_descriptor (see
# src/CMakeLists.txt): the product's reader is not on its link line at all, and nothing else changes.
function(quorvane_add_variant)
  cmake_parse_arguments(V "PRIMARY;TEST_ONLY" "NAME;HOST;PAYLOAD;DIGEST;SIZE;GENERATE;SEED;DESCRIPTOR_READER" "" ${ARGN})
  if(V_TEST_ONLY AND (V_PRIMARY OR QUORVANE_RELEASE OR NOT TARGET "${V_DESCRIPTOR_READER}"))
    message(FATAL_ERROR "variant ${V_NAME}: a test-only variant has a DESCRIPTOR_READER library and is never primary "
                        "or released")
  endif()
  if(V_TEST_ONLY)
    set(test_only true)
  else()
    set(test_only false)
  endif()
  if(NOT V_HOST)
    set(V_HOST ${QUORVANE_DOWNLOAD_HOST})
  endif()
  if(NOT V_SEED)
    set(V_SEED ${V_NAME})
  endif()
  set(payload "")
  if(NOT "${V_PAYLOAD}" STREQUAL "" AND (NOT "${V_DIGEST}" STREQUAL "" OR NOT "${V_SIZE}" STREQUAL ""))
    message(FATAL_ERROR "QUORVANE_PAYLOAD and QUORVANE_EXPECTED_DIGEST/QUORVANE_EXPECTED_SIZE exclude each "
                        "other: give the payload file or its digest and size (a setting stays in the CMake "
                        "cache until it is removed with -U<name>)")
  endif()
  if(V_GENERATE)
    quorvane_generate_payload(payload ${V_GENERATE} ${V_SEED})
  elseif(V_PAYLOAD)
    set(payload ${V_PAYLOAD})
  # Compared as strings: if() would take a size of "0" (or a digest of zeros) for "not given".
  elseif(NOT "${V_DIGEST}" STREQUAL "" OR NOT "${V_SIZE}" STREQUAL "")
    if("${V_DIGEST}" STREQUAL "" OR "${V_SIZE}" STREQUAL "")
      message(FATAL_ERROR "QUORVANE_EXPECTED_DIGEST and QUORVANE_EXPECTED_SIZE go together")
    endif()
  else()
    quorvane_generate_payload(payload ${QUORVANE_DEMO_PAYLOAD_SIZE} demo)
  endif()
  if(payload)
    if(NOT EXISTS ${payload})
      message(FATAL_ERROR "the payload file '${payload}' does not exist")
    endif()
    file(SHA256 ${payload} V_DIGEST)
    file(SIZE ${payload} V_SIZE)
  endif()
  quorvane_check_settings("${V_HOST}" "${V_DIGEST}" "${V_SIZE}")
  string(TOLOWER "${V_DIGEST}" V_DIGEST)

  set(QUORVANE_SETTING_HOST ${V_HOST})
  set(QUORVANE_SETTING_DIGEST ${V_DIGEST})
  set(QUORVANE_SETTING_SIZE ${V_SIZE})
  set(QUORVANE_SETTING_URL "https://${V_HOST}${QUORVANE_DOWNLOAD_PATH_PREFIX}${V_DIGEST}.7z")
  set(QUORVANE_RC_NAME ${V_NAME})
  set(settings_dir ${CMAKE_BINARY_DIR}/settings/${V_NAME})
  configure_file(${QUORVANE_SETTINGS_TEMPLATE} ${settings_dir}/build_settings.cpp @ONLY)
  set(sources ${settings_dir}/build_settings.cpp)
  if(QUORVANE_TARGET_WINDOWS)
    configure_file(${QUORVANE_VERSION_RC_TEMPLATE} ${settings_dir}/version.rc @ONLY)
    configure_file(${QUORVANE_MANIFEST_TEMPLATE} ${settings_dir}/app.manifest @ONLY)
    # windres reports no dependencies: a changed manifest must still rebuild the resources.
    set_source_files_properties(${settings_dir}/version.rc PROPERTIES OBJECT_DEPENDS ${settings_dir}/app.manifest)
    list(APPEND sources ${settings_dir}/version.rc ${QUORVANE_TERMINATE_HANDLER} ${QUORVANE_DELAY_LOAD_HOOKS})
  endif()

  add_executable(${V_NAME} ${sources})
  target_link_libraries(${V_NAME} PRIVATE quorvane_main quorvane_core quorvane_warnings)
  quorvane_use_wide_entry(${V_NAME})
  if(V_TEST_ONLY)
    set_target_properties(${V_NAME} PROPERTIES QUORVANE_DESCRIPTOR_READER ${V_DESCRIPTOR_READER})
  endif()
  # For the callers built with it (quorvane_starts_fetcher): the payload that it fetches.
  set_target_properties(${V_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                        QUORVANE_PAYLOAD_DIGEST ${V_DIGEST})
  if(NOT V_PRIMARY)
    set_target_properties(${V_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/variants)
  endif()
  file(GENERATE OUTPUT ${QUORVANE_VARIANTS_DIR}/${V_NAME}.json CONTENT
"{\"name\": \"${V_NAME}\", \"program\": \"$<TARGET_FILE:${V_NAME}>\", \"payload\": \"${payload}\", \
\"host\": \"${V_HOST}\", \"url\": \"${QUORVANE_SETTING_URL}\", \"digest\": \"${V_DIGEST}\", \"size\": ${V_SIZE}, \"test_only\": ${test_only}}
")
  if(V_PRIMARY)
    # Beside the program, so that a release can be checked against the payload it expects.
    set(settings_text ${CMAKE_BINARY_DIR}/${V_NAME}.settings.txt)
    configure_file(${QUORVANE_SETTINGS_TEXT_TEMPLATE} ${settings_text} @ONLY)
    message(STATUS "quorvane-fetch: host ${V_HOST}")
    message(STATUS "quorvane-fetch: URL ${QUORVANE_SETTING_URL}")
    message(STATUS "quorvane-fetch: size ${V_SIZE}, SHA-256 ${V_DIGEST}")
    message(STATUS "quorvane-fetch: settings written to ${settings_text}")
  endif()
endfunction()
