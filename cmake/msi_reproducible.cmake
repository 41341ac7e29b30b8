# The steps that make an MSI the same bytes when built again from the same
# sources (cmake/msi.cmake runs them through cmake/at-source-date-epoch, so
# SOURCE_DATE_EPOCH is set and the clock stands at it):
#
#   -D VYX_MSI_STAGE=DIR     before wixl: every staged file's time set to
#                            SOURCE_DATE_EPOCH (the cabinet keeps each file's time)
#   -D VYX_MSI_FILE=MSI -D VYX_MSI_SUBJECT=... -D VYX_MSI_TEMPLATE=...
#                            after wixl: the package code set from the content
#
# wixl 0.101 writes a random package code (the summary information's revision
# number) whatever Package/@Id says, and the current time as the summary's
# creation and last-saved times, which the stopped clock pins. The package
# code is a name-based (SHA-1) UUID of the package's SHA-256 taken with a
# fixed placeholder code in its place: packages that differ in any byte get
# different codes, as Windows Installer requires, and the same package gets
# the same one. msibuild -s rewrites the summary's subject, author and
# template with the code, so it is given wixl's own values (read back).

if(DEFINED VYX_MSI_STAGE)
  file(GLOB_RECURSE staged LIST_DIRECTORIES true ${VYX_MSI_STAGE}/*)
  execute_process(COMMAND touch -h -d @$ENV{SOURCE_DATE_EPOCH} ${VYX_MSI_STAGE} ${staged} COMMAND_ERROR_IS_FATAL ANY)
  return()
endif()

# The namespace of the package codes' UUIDs.
set(vyx_package_code_namespace 5b0e36a1-4f8d-4c52-9c1e-2a7d83f6b914)
set(vyx_placeholder "{00000000-0000-0000-0000-000000000000}")

execute_process(COMMAND msiinfo suminfo ${VYX_MSI_FILE} OUTPUT_VARIABLE summary COMMAND_ERROR_IS_FATAL ANY)
foreach(field Subject Author Template)
  if(NOT summary MATCHES "\n${field}: ([^\n]*)\n")
    message(FATAL_ERROR "msi: no ${field} in the summary information of ${VYX_MSI_FILE}:\n${summary}")
  endif()
  set(${field} "${CMAKE_MATCH_1}")
endforeach()

function(vyx_set_package_code code)
  execute_process(COMMAND msibuild ${VYX_MSI_FILE} -s "${Subject}" "${Author}" "${Template}" ${code} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
vyx_set_package_code(${vyx_placeholder})
file(SHA256 ${VYX_MSI_FILE} content)
string(UUID code NAMESPACE ${vyx_package_code_namespace} NAME ${content} TYPE SHA1 UPPER)
vyx_set_package_code({${code}})

execute_process(COMMAND msiinfo suminfo ${VYX_MSI_FILE} OUTPUT_VARIABLE pinned COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\nRevision number \\(UUID\\): [^\n]*" "" pinned_rest "${pinned}")
string(REGEX REPLACE "\nRevision number \\(UUID\\): [^\n]*" "" summary_rest "${summary}")
if(NOT pinned MATCHES "Revision number \\(UUID\\): {${code}}" OR NOT pinned_rest STREQUAL summary_rest)
  message(FATAL_ERROR "msi: msibuild changed more than the package code of ${VYX_MSI_FILE}:\n${summary}\n${pinned}")
endif()
