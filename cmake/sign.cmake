# Authenticode signing of the shipped Windows files with osslsigncode, when a
# certificate is given in the environment (scripts/package documents it):
#
#   VYX_SIGN_PKCS12          a PKCS#12 file (.p12, .pfx) holding the key and the certificate chain
#   VYX_SIGN_KEY, VYX_SIGN_CERT   or a private key and its certificate (chain), PEM or DER
#   VYX_SIGN_PASSWORD_FILE   the file whose first line is the password of the PKCS#12 file or the key
#   VYX_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server; without it the signatures carry no time stamp
#
# Without VYX_SIGN_PKCS12 and VYX_SIGN_KEY it signs nothing. Each file is signed
# (SHA-256) into a file beside it that then takes its place, so a failed
# signing leaves the file as it was and fails the build.
#
# Two ways in: `cmake -D VYX_SIGN_FILES="a.exe;b.msi" -P sign.cmake` (the MSI
# target, cmake/msi.cmake), or as a CPack pre-build script, which signs every
# .exe and .dll that CPack staged for the Windows ZIP (CPACK_TEMPORARY_DIRECTORY).

if(DEFINED CPACK_TEMPORARY_DIRECTORY)
  file(GLOB_RECURSE VYX_SIGN_FILES LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*.exe
       ${CPACK_TEMPORARY_DIRECTORY}/*.dll)
endif()

set(vyx_sign_with)
if(NOT "$ENV{VYX_SIGN_PKCS12}" STREQUAL "")
  if(NOT "$ENV{VYX_SIGN_KEY}$ENV{VYX_SIGN_CERT}" STREQUAL "")
    message(FATAL_ERROR "sign: give VYX_SIGN_PKCS12, or VYX_SIGN_KEY with VYX_SIGN_CERT, not both")
  endif()
  set(vyx_sign_with -pkcs12 "$ENV{VYX_SIGN_PKCS12}")
  set(vyx_sign_inputs "$ENV{VYX_SIGN_PKCS12}")
elseif(NOT "$ENV{VYX_SIGN_KEY}$ENV{VYX_SIGN_CERT}" STREQUAL "")
  if("$ENV{VYX_SIGN_KEY}" STREQUAL "" OR "$ENV{VYX_SIGN_CERT}" STREQUAL "")
    message(FATAL_ERROR "sign: VYX_SIGN_KEY and VYX_SIGN_CERT go together")
  endif()
  set(vyx_sign_with -key "$ENV{VYX_SIGN_KEY}" -certs "$ENV{VYX_SIGN_CERT}")
  set(vyx_sign_inputs "$ENV{VYX_SIGN_KEY}" "$ENV{VYX_SIGN_CERT}")
else()
  return()
endif()
if(NOT "$ENV{VYX_SIGN_PASSWORD_FILE}" STREQUAL "")
  list(APPEND vyx_sign_with -readpass "$ENV{VYX_SIGN_PASSWORD_FILE}")
  list(APPEND vyx_sign_inputs "$ENV{VYX_SIGN_PASSWORD_FILE}")
endif()
foreach(input IN LISTS vyx_sign_inputs)
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "sign: ${input} does not exist")
  endif()
endforeach()
if(NOT "$ENV{VYX_SIGN_TIMESTAMP_URL}" STREQUAL "")
  list(APPEND vyx_sign_with -ts "$ENV{VYX_SIGN_TIMESTAMP_URL}")
endif()

find_program(VYX_OSSLSIGNCODE osslsigncode)
if(NOT VYX_OSSLSIGNCODE)
  message(FATAL_ERROR "sign: osslsigncode not found (scripts/bootstrap installs it)")
endif()
if(NOT VYX_SIGN_FILES)
  message(FATAL_ERROR "sign: a certificate is given but no file to sign")
endif()

foreach(file IN LISTS VYX_SIGN_FILES)
  file(REMOVE "${file}.signed")
  execute_process(COMMAND ${VYX_OSSLSIGNCODE} sign ${vyx_sign_with} -h sha256 -n "VYX native components"
                          -in "${file}" -out "${file}.signed"
                  RESULT_VARIABLE signed OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT signed EQUAL 0)
    file(REMOVE "${file}.signed")
    message(FATAL_ERROR "sign: osslsigncode could not sign ${file}:\n${said}")
  endif()
  file(RENAME "${file}.signed" "${file}")
  message(STATUS "sign: ${file}")
endforeach()
