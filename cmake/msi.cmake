# The Windows installer package of a Windows build: target `msi` makes
# msi/vyx-<version>-<arch>.msi in the build tree with Debian's wixl, from
# packaging/msi/vyx.wxs and a stage folder of the files it ships: the
# stripped (and, given a certificate, signed) VYXService.exe, vyxctl.exe and loftmeter.dll, the install guide,
# the license, the third-party notices, the sample properties file as VYXService.dat.sample and the
# package's bill of materials vyx.spdx.json (scripts/sbom.py, made from the stage folder
# once the files in it are final: every file the package installs, and the custom actions' DLL); and,
# in its Binary table, not installed, the custom actions' vyxmsi.dll (native/msica).
# scripts/package builds it in both Windows builds and takes the packages.
#
# Included after the shipped targets exist, in Windows builds only.

find_program(VYX_WIXL wixl)
find_program(VYX_FAKETIME faketime)
find_program(VYX_PYTHON3 python3)
if(NOT VYX_WIXL OR NOT VYX_FAKETIME OR NOT VYX_PYTHON3)
  message(STATUS "wixl, faketime or python3 not found: no target msi (scripts/bootstrap installs them)")
  return()
endif()

set(vyx_msi_dir ${PROJECT_BINARY_DIR}/msi)
set(vyx_msi_stage ${vyx_msi_dir}/stage)
set(vyx_msi_wxs ${PROJECT_SOURCE_DIR}/packaging/msi/vyx.wxs)
set(VYX_MSI_FILE ${vyx_msi_dir}/vyx-${PROJECT_VERSION}-${VYX_ARCH}.msi)
set(vyx_msi_sbom vyx.spdx.json)
set(vyx_sbom ${PROJECT_SOURCE_DIR}/scripts/sbom.py)

# Reproducible packages (cmake/msi_reproducible.cmake): the ProductCode is a name-based UUID of the
# width and the version, so every new version has a new one (a major upgrade) and a rebuild of one
# version the same; wixl runs with the clock at SOURCE_DATE_EPOCH, on files of that time, and the
# package code is set from the content after it.
string(UUID VYX_MSI_PRODUCT_CODE NAMESPACE 878f643a-80c9-419b-8d19-9c6fd299b921
       NAME "vyx ${VYX_ARCH} ${PROJECT_VERSION}" TYPE SHA1 UPPER)
set(vyx_msi_at_epoch ${PROJECT_SOURCE_DIR}/cmake/at-source-date-epoch)
set(vyx_msi_reproducible ${PROJECT_SOURCE_DIR}/cmake/msi_reproducible.cmake)
# The rows wixl cannot write (rollback actions, SecureCustomProperties), set after it.
set(vyx_msi_tables ${PROJECT_SOURCE_DIR}/cmake/msi_tables.cmake)

set(vyx_msi_strip)
set(vyx_msi_sign)
# The binaries are signed once stripped (a strip would break the signature), and the package
# once made, when the environment names a certificate (cmake/sign.cmake); scripts/package
# removes the package first, so that a run with a certificate makes it anew.
foreach(target VYXService vyxctl loftmeter vyxmsi)
  # strip writes the current time into the PE header it rewrites, SOURCE_DATE_EPOCH when set.
  list(APPEND vyx_msi_strip COMMAND ${vyx_msi_at_epoch} ${CMAKE_STRIP} -o ${vyx_msi_stage}/$<TARGET_FILE_NAME:${target}>
       $<TARGET_FILE:${target}>)
  list(APPEND vyx_msi_sign COMMAND ${CMAKE_COMMAND} -D VYX_SIGN_FILES=${vyx_msi_stage}/$<TARGET_FILE_NAME:${target}>
       -P ${PROJECT_SOURCE_DIR}/cmake/sign.cmake)
endforeach()

# The folder is made anew, so it holds only this version's package.
add_custom_command(
  OUTPUT ${VYX_MSI_FILE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${vyx_msi_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${vyx_msi_stage}
  ${vyx_msi_strip}
  ${vyx_msi_sign}
  COMMAND ${CMAKE_COMMAND} -E copy ${vyx_packaging_out}/INSTALL.txt ${vyx_packaging_out}/LICENSE.txt
          ${vyx_packaging_out}/THIRD-PARTY-NOTICES.txt ${vyx_msi_stage}
  COMMAND ${CMAKE_COMMAND} -E copy ${vyx_packaging_out}/VYXService.dat ${vyx_msi_stage}/VYXService.dat.sample
  COMMAND ${CMAKE_COMMAND} -E copy ${VYX_JSON_SCHEMAS} ${vyx_msi_stage}
  # The bill of materials of what is staged, written in the stage as one more file to install.
  COMMAND ${vyx_msi_at_epoch} ${VYX_PYTHON3} ${vyx_sbom} ${vyx_msi_stage} --name vyx-${PROJECT_VERSION}-${VYX_ARCH}.msi
          --version ${PROJECT_VERSION} --output ${vyx_msi_sbom} --build ${VYX_ARCH}=${PROJECT_BINARY_DIR}
          "--comment=$<TARGET_FILE_NAME:vyxmsi>=the custom actions, in the package's Binary table; not installed"
  COMMAND ${vyx_msi_at_epoch} ${CMAKE_COMMAND} -D VYX_MSI_STAGE=${vyx_msi_stage} -P ${vyx_msi_reproducible}
  # wixl finds a file's source only relative to its working folder.
  COMMAND ${CMAKE_COMMAND} -E chdir ${vyx_msi_stage} ${vyx_msi_at_epoch}
          ${VYX_WIXL} -a ${VYX_ARCH} -D Arch=${VYX_ARCH} -D Version=${PROJECT_VERSION}
          -D ProductCode=${VYX_MSI_PRODUCT_CODE} -o ${VYX_MSI_FILE} ${vyx_msi_wxs}
  COMMAND ${CMAKE_COMMAND} -D VYX_MSI_FILE=${VYX_MSI_FILE} -D VYX_MSI_WXS=${vyx_msi_wxs} -P ${vyx_msi_tables}
  COMMAND ${vyx_msi_at_epoch} ${CMAKE_COMMAND} -D VYX_MSI_FILE=${VYX_MSI_FILE} -P ${vyx_msi_reproducible}
  COMMAND ${CMAKE_COMMAND} -D VYX_SIGN_FILES=${VYX_MSI_FILE} -P ${PROJECT_SOURCE_DIR}/cmake/sign.cmake
  DEPENDS VYXService vyxctl loftmeter vyxmsi ${vyx_msi_wxs} ${vyx_packaging_out}/INSTALL.txt
          ${vyx_packaging_out}/LICENSE.txt ${vyx_packaging_out}/THIRD-PARTY-NOTICES.txt
          ${vyx_packaging_out}/VYXService.dat ${PROJECT_SOURCE_DIR}/cmake/sign.cmake
          ${vyx_msi_at_epoch} ${vyx_msi_reproducible} ${vyx_msi_tables} ${PROJECT_SOURCE_DIR}/cmake/source_date_epoch.cmake
          ${VYX_JSON_SCHEMAS} ${vyx_sbom}
  COMMENT "wixl: ${VYX_MSI_FILE}"
  VERBATIM)
add_custom_target(msi DEPENDS ${VYX_MSI_FILE})
