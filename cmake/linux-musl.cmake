# Build of the password reader for Linux x86_64 with the musl C library (the
# Alpine images Java containers are built on), from Debian's musl-tools.
#
# musl-gcc compiles and links C against musl. The reader is C++ written in the
# C subset and linked as C, so g++ compiles it with musl's headers (musl-gcc's
# specs) and musl-gcc links it: no C++ runtime takes part. Debian ships no C++
# standard library built for musl, so nothing here links C++: the compiler
# checks compile only, and the tests that need GoogleTest are left out.
# musl programs run natively through musl's loader /lib/ld-musl-x86_64.so.1.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_FLAGS_INIT "-specs /usr/lib/x86_64-linux-musl/musl-gcc.specs")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(VYX_LIBC musl)
