# Cross build of the password reader for Linux on 64-bit ARM (glibc) with
# Debian's aarch64-linux-gnu compilers; its tests run under qemu-aarch64, which
# finds the target's C library and loader in the cross compiler's tree.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
# jni.h is the build machine's JDK's: the same header for every Linux target.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
# The tests run on the C library they were linked against, the cross compiler's:
# its loader would otherwise also search the system's multiarch folders, where
# the arm64 C library installed for the JVM below lies, and mix the two (the
# tests then hang at their first thread).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
# The platform's own JVM for the tests: Debian's openjdk-17-jre-headless:arm64,
# installed beside the host's (multiarch, see scripts/bootstrap). It runs under
# qemu-aarch64 against the arm64 C library installed with it (no -L: mixed with
# the cross compiler's tree, the JVM hangs at start).
set(VYX_TARGET_JAVA qemu-aarch64 /usr/lib/jvm/java-17-openjdk-arm64/bin/java)
