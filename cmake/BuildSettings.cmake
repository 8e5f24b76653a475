# Build-time settings of the download source, and variants of the program that differ only in them.
#
#   QUORVANE_DOWNLOAD_HOST    the download host (DNS name)
#   QUORVANE_PAYLOAD          a payload file: its size and SHA-256 are computed here
#   QUORVANE_EXPECTED_DIGEST  with QUORVANE_EXPECTED_SIZE, instead of QUORVANE_PAYLOAD
#
# With none of the payload settings a deterministic demo payload of 24 MiB is generated.

set(QUORVANE_DOWNLOAD_HOST "downloads.quorvane.test" CACHE STRING "Download host of the payload")
set(QUORVANE_PAYLOAD "" CACHE FILEPATH "Payload file whose size and SHA-256 are built in")
# A relative payload path means the directory configure was started in, as for an untyped path on
# the command line; it is kept absolute so that a later configure from the build tree finds it too.
if(NOT "${QUORVANE_PAYLOAD}" STREQUAL "" AND NOT IS_ABSOLUTE "${QUORVANE_PAYLOAD}")
  execute_process(COMMAND pwd OUTPUT_VARIABLE quorvane_started_in OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(quorvane_payload_path "${QUORVANE_PAYLOAD}" ABSOLUTE BASE_DIR "${quorvane_started_in}")
  set(QUORVANE_PAYLOAD "${quorvane_payload_path}" CACHE FILEPATH "Payload file whose size and SHA-256 are built in"
      FORCE)
endif()
set(QUORVANE_EXPECTED_DIGEST "" CACHE STRING "SHA-256 of the payload (64 hexadecimal characters)")
set(QUORVANE_EXPECTED_SIZE "" CACHE STRING "Size of the payload in bytes")
set(QUORVANE_DEMO_PAYLOAD_SIZE 25165824 CACHE STRING "Size of the generated demo payload")

find_program(QUORVANE_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QUORVANE_PYTHON)
  find_program(QUORVANE_PYTHON NAMES python3 REQUIRED)
endif()

set(QUORVANE_SETTINGS_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/build_settings.cpp.in)
set(QUORVANE_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)
set(QUORVANE_MANIFEST_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/app.manifest.in)
set(QUORVANE_SETTINGS_TEXT_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/settings.txt.in)
# The request path before the digest, as the program composes it (download_source.cpp).
set(QUORVANE_DOWNLOAD_PATH_PREFIX "/releases/Quorvane/${PROJECT_VERSION}/")
if(QUORVANE_TARGET_WINDOWS)
  enable_language(RC)
  # An object of each program, not an archive member: it must be linked before libstdc++ asks.
  set(QUORVANE_TERMINATE_HANDLER ${PROJECT_SOURCE_DIR}/platform/windows/terminate_handler.cpp)
endif()
set(QUORVANE_VARIANTS_DIR ${CMAKE_BINARY_DIR}/variants)

# Generates (once per size and seed) a deterministic payload file and returns its path.
function(quorvane_generate_payload out_var size seed)
  set(path ${CMAKE_BINARY_DIR}/payloads/generated-${size}-${seed}.7z)
  if(NOT EXISTS ${path})
    execute_process(COMMAND ${QUORVANE_PYTHON} ${PROJECT_SOURCE_DIR}/tools/make_payload.py ${path} ${size} ${seed}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not generate the payload ${path}")
    endif()
  endif()
  set(${out_var} ${path} PARENT_SCOPE)
endfunction()

# A program whose entry point is wmain(): -municode on Windows, the layer's main() elsewhere.
function(quorvane_use_wide_entry target)
  if(QUORVANE_TARGET_WINDOWS)
    target_compile_options(${target} PRIVATE -municode)
    target_link_options(${target} PRIVATE -municode)
  else()
    target_link_libraries(${target} PRIVATE w32posix_main)
  endif()
endfunction()

# A DNS host name: at most 253 characters in labels of 1 to 63 letters, digits and hyphens, no
# label starting or ending with a hyphen, and a last label that is not all digits (so that no IPv4
# address, which the URL would take as one, passes for a name).
function(quorvane_check_dns_name host)
  string(LENGTH "${host}" host_length)
  set(fault "")
  if(host_length EQUAL 0 OR host_length GREATER 253)
    set(fault "it has ${host_length} characters (1 to 253)")
  elseif(NOT host MATCHES "^[A-Za-z0-9.-]+$")
    set(fault "only letters, digits, hyphens and dots make a name")
  else()
    # Every dot separates two labels: a leading, trailing or doubled dot leaves an empty one.
    string(REPLACE "." ";" labels "${host}.")
    list(REMOVE_AT labels -1)
    foreach(label IN LISTS labels)
      string(LENGTH "${label}" label_length)
      if(label_length EQUAL 0)
        set(fault "it has an empty label")
      elseif(label_length GREATER 63)
        set(fault "the label '${label}' has ${label_length} characters (at most 63)")
      elseif(label MATCHES "^-" OR label MATCHES "-$")
        set(fault "the label '${label}' starts or ends with a hyphen")
      endif()
      if(fault)
        break()
      endif()
    endforeach()
    list(GET labels -1 last_label)
    if(NOT fault AND last_label MATCHES "^[0-9]+$")
      set(fault "its last label is all digits, as in an IP address")
    endif()
  endif()
  if(fault)
    message(FATAL_ERROR "QUORVANE_DOWNLOAD_HOST '${host}' is not a DNS host name: ${fault}")
  endif()
endfunction()

function(quorvane_check_settings host digest size)
  quorvane_check_dns_name("${host}")
  string(LENGTH "${digest}" digest_length)
  if(NOT digest_length EQUAL 64 OR NOT digest MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "the expected digest '${digest}' is not 64 hexadecimal characters")
  endif()
  if(NOT size MATCHES "^[0-9]+$" OR size MATCHES "^0+$")
    message(FATAL_ERROR "the expected size '${size}' is not a positive number of bytes")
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
  set_target_properties(${V_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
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
