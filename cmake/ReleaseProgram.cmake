# The steps after the link of the release program, run as `cmake -DPROGRAM=... -DSETTINGS=... -P`:
#
#   1. it is padded to a multiple of 8 bytes and its PE checksum is written, the form that a
#      signature keeps (tools/pe_finish.py);
#   2. with a signing key, it is signed (Authenticode, SHA-256, optionally timestamped), and the
#      signature is checked to be all that signing changed: removing it must give back the
#      unsigned program byte for byte.
#
# Each output is made under a temporary name and renamed into place. On any failure every release
# program of the build is removed (each is named in RELEASE_PROGRAMS), so the build fails again
# next time instead of leaving programs that look finished: this one, and the others of an
# earlier build in the same directory, signed with another key or none.
cmake_minimum_required(VERSION 3.25)
include(${SETTINGS})

cmake_path(GET PROGRAM PARENT_PATH directory)
cmake_path(GET PROGRAM FILENAME name)
set(work ${PROGRAM}.work)

function(remove_work_files)
  file(REMOVE ${work} ${work}.signed ${work}.unsigned)
endfunction()

function(fail)
  remove_work_files()
  file(GLOB listed ${RELEASE_PROGRAMS}/*.txt)
  set(programs ${PROGRAM})
  foreach(entry ${listed})
    file(READ ${entry} program)
    list(APPEND programs ${program})
  endforeach()
  file(REMOVE ${programs})
  message(FATAL_ERROR "release program ${name}: " ${ARGN})
endfunction()

# PARSE_ARGV keeps an argument whole that holds a semicolon (a PKCS#11 URI does).
function(step what)
  cmake_parse_arguments(PARSE_ARGV 1 command "" "" "")
  execute_process(COMMAND ${command_UNPARSED_ARGUMENTS} WORKING_DIRECTORY ${directory}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("${what} failed (${rc}):\n${out}")
  endif()
endfunction()

# Left by an interrupted build; osslsigncode overwrites no file.
remove_work_files()

# 1. Padding and checksum, on a copy: the linked program stays as it is until the end.
file(COPY_FILE ${PROGRAM} ${work})
step("writing the padding and the PE checksum" ${PYTHON} ${PE_FINISH} ${work})

# 2. The signature.
if(SIGN_METHOD)
  if(SIGN_METHOD STREQUAL "pkcs12")
    set(key -pkcs12 ${SIGN_PKCS12})
  else()
    string(REPLACE ";" "\\;" key_uri "${SIGN_PKCS11_KEY}")
    set(key -pkcs11module ${SIGN_PKCS11_MODULE} -certs ${SIGN_CERTS} -key "${key_uri}")
  endif()
  set(timestamp "")
  if(SIGN_TIMESTAMP_URL)
    set(timestamp -ts ${SIGN_TIMESTAMP_URL})
  endif()
  # -readpass: the password goes from its file to osslsigncode, never through a command line.
  step("signing" ${OSSLSIGNCODE} sign ${key} -readpass ${SIGN_PASSWORD_FILE} -h sha256
       -n ${SIGN_DESCRIPTION} ${timestamp} -in ${name}.work -out ${name}.work.signed)
  step("removing the signature for the check" ${OSSLSIGNCODE} remove-signature
       -in ${name}.work.signed -out ${name}.work.unsigned)
  file(SHA256 ${work} unsigned_digest)
  file(SHA256 ${work}.unsigned removed_digest)
  if(NOT unsigned_digest STREQUAL removed_digest)
    fail("the signature changed more than the certificate table: without it the program is not "
         "the unsigned one")
  endif()
  file(REMOVE ${work}.unsigned)
  file(RENAME ${work}.signed ${work})
endif()

file(RENAME ${work} ${PROGRAM})
