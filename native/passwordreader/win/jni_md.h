/* The machine-dependent part of the JNI header for Windows, which the JDK on other platforms does not ship.
 * Written from the published JNI definitions: entry points are exported from the DLL and, on 32-bit
 * Windows, use the standard-call convention; jint is 32 bits (long on Windows), jlong 64 bits, jbyte a
 * signed char. */
#ifndef LOFTMETER_WIN_JNI_MD_H
#define LOFTMETER_WIN_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef __int64 jlong;
typedef signed char jbyte;

#endif
