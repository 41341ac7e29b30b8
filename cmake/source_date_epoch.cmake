# The time that goes into every packaged file (archive members, the MSI's
# cabinet and summary information): SOURCE_DATE_EPOCH, in seconds since 1970
# (reproducible-builds.org's convention), so that a package built again from
# the same sources is the same bytes.
#
#   vyx_source_date_epoch(VAR)   in a script that includes this file
#   cmake -P cmake/source_date_epoch.cmake   prints it (scripts/package)
#
# Taken, in this order, from the environment's SOURCE_DATE_EPOCH; the time of
# the last commit of the git checkout the sources are in (git log -1
# --format=%ct); outside a checkout (sources unpacked from an archive), the
# date of the newest entry of packaging/deb/changelog, which every release
# adds to, as Debian's own packages take theirs.

function(vyx_source_date_epoch out)
  set(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    find_program(VYX_GIT git)
    if(VYX_GIT AND EXISTS ${root}/.git)
      execute_process(COMMAND ${VYX_GIT} -C ${root} log -1 --format=%ct OUTPUT_VARIABLE epoch
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(epoch STREQUAL "")
    execute_process(COMMAND dpkg-parsechangelog -l ${root}/packaging/deb/changelog -STimestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH: no time from the environment, git or packaging/deb/changelog: '${epoch}'")
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vyx_source_date_epoch(epoch)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${epoch})
endif()
