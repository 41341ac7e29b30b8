# Cross build for Windows on Arm64 with Debian's clang-19, lld-19 and llvm-19
# against the runtime that scripts/mingw-arm64-runtime builds from Debian's
# mingw-w64 and llvm-toolchain-19 sources (msvcrt, compiler-rt's builtins,
# libc++ with libc++abi and libunwind, all linked in statically).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VYX_MINGW_TRIPLE aarch64-w64-mingw32)

execute_process(
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/mingw-arm64-runtime --print
  OUTPUT_VARIABLE VYX_ARM64_SYSROOT OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS ${VYX_ARM64_SYSROOT}/../complete)
  message(FATAL_ERROR "The Windows arm64 runtime is not built: run scripts/mingw-arm64-runtime "
                      "(scripts/bootstrap does); expected it in ${VYX_ARM64_SYSROOT}")
endif()

set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET ${VYX_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${VYX_MINGW_TRIPLE})
set(CMAKE_SYSROOT ${VYX_ARM64_SYSROOT})
# compiler-rt in place of libgcc, the sysroot's own copy of clang's resource
# folder (its lib/windows holds the builtins), libc++, and lld.
# The unwinder that the tests' exceptions need is inside the full libc++abi.a.
set(CMAKE_C_FLAGS_INIT "-resource-dir=${VYX_ARM64_SYSROOT}/clang")
set(CMAKE_CXX_FLAGS_INIT "-resource-dir=${VYX_ARM64_SYSROOT}/clang -stdlib=libc++")
set(vyx_arm64_link "--rtlib=compiler-rt --unwindlib=none -fuse-ld=lld-19")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${vyx_arm64_link})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${vyx_arm64_link})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${vyx_arm64_link})
# The lean libc++ (no exceptions) for the shipped programs (vyx_lean_program_code).
set(VYX_LEAN_CXX_LIBRARY_DIR ${VYX_ARM64_SYSROOT}/lib/lean)

# llvm-windres makes x64 objects unless told the target; it preprocesses with
# clang, which must find the sysroot's headers.
set(CMAKE_RC_COMPILER llvm-windres-19)
set(CMAKE_RC_FLAGS_INIT "--target=${VYX_MINGW_TRIPLE} -I${VYX_ARM64_SYSROOT}/include")
set(CMAKE_AR llvm-ar-19)
set(CMAKE_RANLIB llvm-ranlib-19)
# The tests read the built files with binutils through cmake/arm64-pe (binutils reads no arm64 PE file).
set(CMAKE_OBJDUMP ${CMAKE_CURRENT_LIST_DIR}/arm64-pe/objdump)
set(CMAKE_STRIP llvm-strip-19)
# The message table: binutils' windmc, whose output does not depend on the
# target's architecture (LLVM has no message compiler).
set(VYX_WINDMC x86_64-w64-mingw32-windmc)
# ... and their resources the same way.
set(VYX_RC_READER ${CMAKE_CURRENT_LIST_DIR}/arm64-pe/windres)

set(CMAKE_FIND_ROOT_PATH ${VYX_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
# Cross-built tests run through Debian's Wine for arm64 in an arm64 root
# (scripts/wine-arm64-root); the test preset puts its commands first on the PATH.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
