# The rows of a Windows installer package that wixl cannot write, set after it
# with msitools' msibuild (cmake/msi.cmake runs this between wixl and the
# package code, and the package test on the packages it makes itself):
#
#   cmake -D VYX_MSI_FILE=MSI -D VYX_MSI_WXS=packaging/msi/vyx.wxs -P cmake/msi_tables.cmake
#
# Rollback actions: wixl writes an action that the source declares
# Execute="rollback" as an immediate one, which would run at once in the
# package's own session. Each such action is given the in-script and rollback
# bits of the CustomAction table's Type (msidbCustomActionTypeInScript 0x400,
# msidbCustomActionTypeRollback 0x100), so that the installer writes it into
# the script and runs it only to undo a failed or cancelled install.
#
# SecureCustomProperties: wixl ignores Property/@Secure and lists only the
# Upgrade table's properties. Without the others, an install by a user who is
# not an administrator (elevated, or advertised by a managed deployment) would
# pass none of them to the execute sequence. Every public property the package
# reads is listed: the keys' properties, CONFIGFILE, ACCOUNT and STARTTYPE
# (which VyxPrepare reads), the folder, and the folder found in the registry.
#
# The same input gives the same bytes (no clock, no random value).

set(vyx_secure_properties SERVERNAME STARTCMD STOPCMD KILLCMD MAXTIMEOUT INCREMENTVAL STARTTIME DEBUGLOG
    CONFIGFILE ACCOUNT STARTTYPE INSTALLDIR VYX_INSTALLED_DIR)

foreach(var VYX_MSI_FILE VYX_MSI_WXS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "msi_tables: -D ${var}=... is required")
  endif()
endforeach()

function(vyx_msi_table table out)
  execute_process(COMMAND msiinfo export ${VYX_MSI_FILE} ${table} OUTPUT_VARIABLE rows COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\r" "" rows "${rows}")
  string(REPLACE ";" "\\;" rows "${rows}")
  string(REPLACE "\n" ";" rows "${rows}")
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

file(READ ${VYX_MSI_WXS} wxs)
string(REGEX MATCHALL "<CustomAction Id=\"[A-Za-z0-9_]+\"[^>]*Execute=\"rollback\"" declared "${wxs}")
set(queries)
vyx_msi_table(CustomAction actions)
foreach(declaration IN LISTS declared)
  string(REGEX REPLACE "^<CustomAction Id=\"([A-Za-z0-9_]+)\".*" "\\1" action "${declaration}")
  set(type)
  foreach(row IN LISTS actions)
    if(row MATCHES "^${action}\t([0-9]+)\t")
      set(type ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT type)
    message(FATAL_ERROR "msi_tables: ${VYX_MSI_FILE} has no CustomAction row ${action}")
  endif()
  # wixl's immediate action: none of the in-script bits (0x400 0x200 0x100) set yet.
  math(EXPR in_script "${type} & 0x700")
  if(NOT in_script EQUAL 0)
    message(FATAL_ERROR "msi_tables: ${action} has the type ${type}, not an immediate one as wixl writes it")
  endif()
  math(EXPR type "${type} | 0x500")
  list(APPEND queries -q "UPDATE `CustomAction` SET `Type` = ${type} WHERE `Action` = '${action}'")
endforeach()
if(NOT declared)
  message(FATAL_ERROR "msi_tables: ${VYX_MSI_WXS} declares no rollback action")
endif()

vyx_msi_table(Property properties)
set(secure)
foreach(row IN LISTS properties)
  if(row MATCHES "^SecureCustomProperties\t(.*)$")
    string(REPLACE "\\;" ";" secure "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(APPEND secure ${vyx_secure_properties})
list(REMOVE_DUPLICATES secure)
list(JOIN secure "\\;" secure)
list(APPEND queries -q "UPDATE `Property` SET `Value` = '${secure}' WHERE `Property` = 'SecureCustomProperties'")

execute_process(COMMAND msibuild ${VYX_MSI_FILE} ${queries} COMMAND_ERROR_IS_FATAL ANY)
