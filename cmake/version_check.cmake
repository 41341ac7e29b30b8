# The version is set in one place, project(VERSION) in CMakeLists.txt, by one
# step, scripts/set-version, which adds the entry of that version to
# packaging/deb/changelog too. Every package takes the version from the
# project (file names, the MSI's ProductVersion and ProductCode, the binaries'
# version resources, the DEB's control file); the DEB's changelog is the one
# text that names it besides, and a build whose newest changelog entry is of
# another version is refused here, with the reason.
#
#   include(cmake/version_check.cmake)        in the project (PROJECT_VERSION)
#   cmake -D VYX_SOURCE_DIR=DIR -P cmake/version_check.cmake   checks the sources in DIR

function(vyx_check_version version changelog)
  file(STRINGS ${changelog} first LIMIT_COUNT 1)
  if(NOT first MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\) ")
    message(FATAL_ERROR "version: the first line of ${changelog} is not a changelog entry's: '${first}'")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL version)
    message(FATAL_ERROR "version: the project's version is ${version} (project(VERSION) in CMakeLists.txt), "
                        "the newest entry of ${changelog} is ${CMAKE_MATCH_1}: set a version with "
                        "scripts/set-version VERSION, which changes both")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED VYX_SOURCE_DIR)
  file(STRINGS ${VYX_SOURCE_DIR}/CMakeLists.txt line REGEX "^project\\(")
  if(NOT line MATCHES "VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)")
    message(FATAL_ERROR "version: no project(... VERSION X.Y.Z) in ${VYX_SOURCE_DIR}/CMakeLists.txt")
  endif()
  vyx_check_version(${CMAKE_MATCH_1} ${VYX_SOURCE_DIR}/packaging/deb/changelog)
elseif(NOT CMAKE_SCRIPT_MODE_FILE)
  vyx_check_version(${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}/packaging/deb/changelog)
endif()
