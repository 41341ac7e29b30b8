# Read by cpack for each package of a Linux build (CPACK_PROJECT_CONFIG_FILE):
# every package takes the build's default component, the TGZ the license text
# beside it, the DEB Debian's copyright file, changelog and lintian overrides
# (a license file of its own would be an extra one in a Debian package).
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 vyx_build)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(vyx_extra debian)
else()
  set(vyx_extra license)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "${vyx_build};vyx;Unspecified;/;${vyx_build};vyx;${vyx_extra};/")
