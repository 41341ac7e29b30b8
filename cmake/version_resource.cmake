# vyx_version_resource(TARGET DESCRIPTION ORIGINAL_FILENAME)
#
# Gives a Windows executable or DLL its version resource (VERSIONINFO): the
# product name, the file's description, the project version as file and
# product version, and the file's original name. The .rc is generated from
# cmake/version.rc.in into the target's build folder. Nothing on other
# platforms, so a target may call it unconditionally.
#
#   vyx_version_resource(VYXService "VYX service wrapper" VYXService.exe)

set(VYX_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)
set(VYX_VERSION_PRODUCT "VYX native components")
set(VYX_VERSION_COMPANY "VYX")

function(vyx_version_resource target description original_filename)
  if(NOT WIN32)
    return()
  endif()
  set(VYX_VERSION_TARGET ${target})
  set(VYX_VERSION_DESCRIPTION ${description})
  set(VYX_VERSION_ORIGINAL_FILENAME ${original_filename})
  # FILEVERSION wants four numbers: 1.0.0 becomes 1,0,0,0.
  set(parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
  set(numbers "")
  foreach(part IN LISTS parts)
    if(part STREQUAL "")
      set(part 0)
    endif()
    list(APPEND numbers ${part})
  endforeach()
  list(SUBLIST numbers 0 4 numbers)
  list(JOIN numbers "," VYX_VERSION_COMMAS)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(VYX_VERSION_FILETYPE VFT_DLL)
  else()
    set(VYX_VERSION_FILETYPE VFT_APP)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
  configure_file(${VYX_VERSION_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
