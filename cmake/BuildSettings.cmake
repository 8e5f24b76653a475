# Build-time settings of the download source: the host and the payload's size and SHA-256, their
# checks, and the generated payloads (the programs built with them: cmake/ProgramVariants.cmake).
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

# The settings unit of a program: its host, URL, digest and size as constants.
set(QUORVANE_SETTINGS_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/build_settings.cpp.in)
# The request path before the digest, as the program composes it (download_source.cpp).
set(QUORVANE_DOWNLOAD_PATH_PREFIX "/releases/Quorvane/${PROJECT_VERSION}/")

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
