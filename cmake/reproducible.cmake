# What makes a binary the same bytes wherever and whenever it is built: it
# depends on its sources, compilers and flags alone.
#
# - No build path: the source and build folders are written as "." and
#   "build" wherever the compiler would write them (file names in the debug
#   information, __FILE__ in the code, the compilation folder). A GNU build-id
#   is a hash of the whole linked file, debug information included, so the
#   paths also decided the build-id of the .so files; with them mapped it
#   follows from the code alone.
#   GCC checks the maps from the last given one back, so the build folder,
#   which the presets put inside the source folder, comes last.
# - No link time in a Windows binary: GNU ld writes the time of the link into
#   the PE header (TimeDateStamp) unless told not to (SOURCE_DATE_EPOCH when
#   it is set); with --no-insert-timestamp the build's binaries carry 0, so
#   they follow from their sources alone (a build that relinks nothing keeps
#   no older time). strip, which rewrites the header for the packages, writes
#   the current time or SOURCE_DATE_EPOCH, which scripts/package and the MSI
#   target set: the packaged files carry that one. Windows' loader reads
#   nothing from the field.
# - A link map beside every linked binary (<target>.map in its build folder):
#   the archive members and objects the linker took in, which the packages'
#   bills of materials (scripts/sbom.py) name with the packages they came from.

add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
add_link_options("LINKER:-Map=$<TARGET_PROPERTY:BINARY_DIR>/$<TARGET_PROPERTY:NAME>.map")
