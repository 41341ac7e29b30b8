// Stand-ins for what the password reader takes from the platform: the console or terminal calls, standard
// input and the allocator. Included only into the test build of the reader's source unit, after the system
// headers, so that the same code calls these instead; the shipped libraries call the real functions.
// Tests drive the stand-ins through seam_control.h.
#pragma once

#include <stddef.h>

#ifdef _WIN32
extern "C" HANDLE seam_GetStdHandle(DWORD which);
extern "C" BOOL seam_GetConsoleMode(HANDLE console, LPDWORD mode);
extern "C" BOOL seam_SetConsoleMode(HANDLE console, DWORD mode);
extern "C" UINT seam_GetConsoleCP(void);
#define GetStdHandle seam_GetStdHandle
#define GetConsoleMode seam_GetConsoleMode
#define SetConsoleMode seam_SetConsoleMode
#define GetConsoleCP seam_GetConsoleCP
#else
struct termios;
extern "C" int seam_tcgetattr(int fd, struct termios* record);
extern "C" int seam_tcsetattr(int fd, int when, const struct termios* record);
struct pollfd;
extern "C" int seam_poll(struct pollfd* fds, unsigned long count, int timeout);
extern "C" bool seam_inputBuffered(void);
extern "C" int seam_sched_yield(void);
#define tcgetattr seam_tcgetattr
#define tcsetattr seam_tcsetattr
#define poll seam_poll
#define inputBuffered seam_inputBuffered
#define sched_yield seam_sched_yield
#endif

extern "C" int seam_getchar(void);
extern "C" void* seam_malloc(size_t n);
extern "C" char* seam_strdup(const char* s);
extern "C" void seam_free(void* p);
#undef getchar
#undef malloc
#undef strdup
#undef free
#define getchar seam_getchar
#define malloc seam_malloc
#define strdup seam_strdup
#define free seam_free
