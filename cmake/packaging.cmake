# Install layout and packages of the shipped binaries.
#
# Every build installs only what it ships, so `cmake --install` of the three
# builds into one prefix gives one tree without clashes:
#
#   Windows builds (mingw-x64, mingw-x86)
#     INSTALL.txt                        the install guide
#     LICENSE.txt                        the license (Apache 2.0), Windows line ends
#     THIRD-PARTY-NOTICES.txt            the terms of the runtime code linked in, Windows line ends
#     service/<arch>/VYXService.exe      the service program, x64, x86 or arm64
#     service/<arch>/VYXService.dat      a sample properties file, every key explained
#     service/<arch>/vyxctl.exe          install, remove, check and status of the service beside it
#     service/<arch>/vyxctl-*.schema.json  the JSON Schemas of status --json and check --json
#     loftmeter/<arch>/loftmeter.dll     the password reader for a JVM of that width
#     loftmeter/ConfigHandler.java       the sample Java class that binds to it
#   Linux builds (host, linux-aarch64, linux-musl)
#     lib/jni/libloftmeter.so.1          the password reader, soname libloftmeter.so.1
#     lib/jni/libloftmeter.so            link to it, the name System.loadLibrary looks for
#     share/doc/libloftmeter-jni/JAVA.txt  how a Java program loads it
#     share/doc/libloftmeter-jni/ConfigHandler.java  the sample Java class
#     LICENSE and THIRD-PARTY-NOTICES (TGZ), or copyright, changelog.gz, the lintian
#     overrides and share/doc/libloftmeter-jni/THIRD-PARTY-NOTICES (DEB)
#
# Packages (cpack, see scripts/package): the Windows ZIP is made in the x64
# build and takes in the x86 and arm64 builds beside it (VYX_PACKAGE_X86_BUILD,
# VYX_PACKAGE_ARM64_BUILD); the
# Linux build makes a TGZ and a DEB, which installs under /usr, where
# /usr/lib/jni lies on a Debian JVM's default library path.
#
# The Linux packages are named with the platform they are for: linux-x86_64
# (host), linux-aarch64 (a DEB for arm64 too) and linux-x86_64-musl (a TGZ
# only: musl systems do not install Debian packages).

if(WIN32)
  # Windows' own names for the architectures; arm64 and x64 share a pointer size.
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(VYX_ARCH arm64)
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VYX_ARCH x64)
  else()
    set(VYX_ARCH x86)
  endif()
  set(VYX_INSTALL_SERVICE_DIR service/${VYX_ARCH})
  set(VYX_INSTALL_JNI_DIR loftmeter/${VYX_ARCH})
else()
  set(VYX_INSTALL_JNI_DIR lib/jni)
  set(VYX_INSTALL_DOC_DIR share/doc/libloftmeter-jni)
  set(VYX_LINUX_PLATFORM linux-${CMAKE_SYSTEM_PROCESSOR})
  if(VYX_LIBC STREQUAL "musl")
    string(APPEND VYX_LINUX_PLATFORM -musl)
  endif()
endif()

set(vyx_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(vyx_packaging_out ${PROJECT_BINARY_DIR}/packaging)

if(WIN32)
  # Windows readers get Windows line ends.
  foreach(text INSTALL.txt VYXService.dat)
    configure_file(${vyx_packaging_dir}/${text} ${vyx_packaging_out}/${text} @ONLY NEWLINE_STYLE WIN32)
  endforeach()
  install(FILES ${vyx_packaging_out}/INSTALL.txt DESTINATION .)
  # The license text holds no @, so configuring it only changes its line ends.
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${vyx_packaging_out}/LICENSE.txt @ONLY NEWLINE_STYLE WIN32)
  install(FILES ${vyx_packaging_out}/LICENSE.txt DESTINATION .)
  # The notices of the runtime code that the linker puts into the programs (scripts/notices.py).
  configure_file(${vyx_packaging_dir}/THIRD-PARTY-NOTICES.txt ${vyx_packaging_out}/THIRD-PARTY-NOTICES.txt @ONLY
                 NEWLINE_STYLE WIN32)
  install(FILES ${vyx_packaging_out}/THIRD-PARTY-NOTICES.txt DESTINATION .)
  install(FILES ${vyx_packaging_out}/VYXService.dat DESTINATION ${VYX_INSTALL_SERVICE_DIR})
  # What a program reading vyxctl's JSON can check it against, beside vyxctl.exe.
  set(VYX_JSON_SCHEMAS ${PROJECT_SOURCE_DIR}/docs/schemas/vyxctl-status.schema.json
                       ${PROJECT_SOURCE_DIR}/docs/schemas/vyxctl-check.schema.json)
  install(FILES ${VYX_JSON_SCHEMAS} DESTINATION ${VYX_INSTALL_SERVICE_DIR})
  # The sample Java class, for both widths alike (it holds no @ either).
  configure_file(${vyx_packaging_dir}/java/ConfigHandler.java ${vyx_packaging_out}/ConfigHandler.java
                 @ONLY NEWLINE_STYLE WIN32)
  install(FILES ${vyx_packaging_out}/ConfigHandler.java DESTINATION loftmeter)
else()
  configure_file(${vyx_packaging_dir}/JAVA.txt ${vyx_packaging_out}/JAVA.txt @ONLY)
  install(FILES ${vyx_packaging_out}/JAVA.txt ${vyx_packaging_dir}/java/ConfigHandler.java
          DESTINATION ${VYX_INSTALL_DOC_DIR})
  # The license: the TGZ carries its text at the top (component license), the
  # DEB Debian's machine-readable copyright file with its changelog and lintian
  # overrides instead (component debian); cmake/cpack-linux.cmake picks them.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT license)
  install(FILES ${vyx_packaging_dir}/THIRD-PARTY-NOTICES.txt DESTINATION . RENAME THIRD-PARTY-NOTICES
          COMPONENT license)
  install(FILES ${vyx_packaging_dir}/THIRD-PARTY-NOTICES.txt DESTINATION ${VYX_INSTALL_DOC_DIR}
          RENAME THIRD-PARTY-NOTICES COMPONENT debian)
  configure_file(${vyx_packaging_dir}/deb/changelog ${vyx_packaging_out}/changelog COPYONLY)
  execute_process(COMMAND gzip -9nc ${vyx_packaging_out}/changelog OUTPUT_FILE ${vyx_packaging_out}/changelog.gz
                  COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${vyx_packaging_dir}/deb/copyright ${vyx_packaging_out}/changelog.gz
          DESTINATION ${VYX_INSTALL_DOC_DIR} COMPONENT debian)
  install(FILES ${vyx_packaging_dir}/deb/lintian-overrides DESTINATION share/lintian/overrides
          RENAME libloftmeter-jni COMPONENT debian)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-linux.cmake)
endif()

set(CPACK_PACKAGE_NAME vyx)
set(CPACK_PACKAGE_VENDOR "VYX")
set(CPACK_PACKAGE_CONTACT "VYX native components <vyx@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Packages are built from the build trees as they are; cpack builds nothing.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # Once CPack has staged (and stripped) the files, every .exe and .dll is signed when the
  # environment names a certificate (cmake/sign.cmake).
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/sign.cmake)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "the VYXService Windows service and the loftmeter password reader")
  set(CPACK_PACKAGE_FILE_NAME vyx-${PROJECT_VERSION}-windows)
  if(VYX_ARCH STREQUAL x64)
    set(VYX_PACKAGE_X86_BUILD ${PROJECT_BINARY_DIR}/../mingw-x86
        CACHE PATH "The mingw-x86 build whose binaries the Windows ZIP takes in beside these")
    set(VYX_PACKAGE_ARM64_BUILD ${PROJECT_BINARY_DIR}/../mingw-arm64
        CACHE PATH "The mingw-arm64 build whose binaries the Windows ZIP takes in beside these")
    # The builds install INSTALL.txt at the same place, with the same text.
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${PROJECT_BINARY_DIR};vyx;ALL;/"
        "${VYX_PACKAGE_X86_BUILD};vyx;ALL;/"
        "${VYX_PACKAGE_ARM64_BUILD};vyx;ALL;/")
  endif()
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console password reader for Java (JNI)")
  set(CPACK_PACKAGE_FILE_NAME libloftmeter-jni-${PROJECT_VERSION}-${VYX_LINUX_PLATFORM})
  set(CPACK_DEBIAN_PACKAGE_NAME libloftmeter-jni)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION java)
  # Depends is computed when the package is made (cmake/cpack-linux.cmake), by dpkg-shlibdeps from
  # this library's symbol versions.
  set(CPACK_VYX_JNI_LIBRARY ${PROJECT_BINARY_DIR}/native/passwordreader/libloftmeter.so.1)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "libloftmeter reads a password typed at the terminal with the echo switched off,\nfor the Java class com.zorvan.storage.loftmeter.handlers.ConfigHandler.")
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
  if(VYX_LIBC STREQUAL "musl")
    set(CPACK_GENERATOR TGZ)
  endif()
endif()

include(CPack)
