/* What libstdc++'s headers, configured for glibc, ask of the C library,
   in musl's words: for the static build (x86_64-linux-musl-static.cmake). */
#include <locale.h>
#define __GLIBC_PREREQ(major, minor) 0
#define __locale_t locale_t
