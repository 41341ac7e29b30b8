# Read by cpack for each package of a Linux build (CPACK_PROJECT_CONFIG_FILE):
# every package takes the build's default component, the TGZ the license text
# beside it, the DEB Debian's copyright file, changelog and lintian overrides
# (a license file of its own would be an extra one in a Debian package).
#
# The DEB's Depends comes from the library itself: dpkg-shlibdeps reads the
# versions of the C library's symbols that it binds to and maps them through
# the C library package's own symbols file (libc6, or libc6:arm64 for the
# arm64 build), giving e.g. libc6 (>= 2.25). CPack's own shlibdeps switch is not
# used: it would also add ldconfig calls, of no use for a library in
# /usr/lib/jni, which the loader does not search.
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 vyx_build)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(vyx_extra debian)
else()
  set(vyx_extra license)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "${vyx_build};vyx;Unspecified;/;${vyx_build};vyx;${vyx_extra};/")

if(CPACK_GENERATOR STREQUAL "DEB")
  set(vyx_shlibdeps ${CPACK_PACKAGE_DIRECTORY}/_vyx-shlibdeps)
  file(REMOVE_RECURSE ${vyx_shlibdeps})
  file(WRITE ${vyx_shlibdeps}/debian/control "Source: libloftmeter-jni\n\nPackage: libloftmeter-jni\nArchitecture: any\n")
  execute_process(COMMAND dpkg-shlibdeps -O ${CPACK_VYX_JNI_LIBRARY} WORKING_DIRECTORY ${vyx_shlibdeps}
                  RESULT_VARIABLE vyx_rc OUTPUT_VARIABLE vyx_said ERROR_VARIABLE vyx_errors)
  file(REMOVE_RECURSE ${vyx_shlibdeps})
  if(NOT vyx_rc EQUAL 0 OR NOT vyx_said MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of ${CPACK_VYX_JNI_LIBRARY}:\n${vyx_said}${vyx_errors}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
