# A static program on Debian's musl (musl-tools): it needs no C library on
# the machine it runs on, and starts in a third of the time a dynamic glibc
# one does. Debian has no C++ library built for musl; the tool takes from
# libstdc++ only what its headers hold (it throws nothing and asks for no
# run-time types), so the host's g++ compiles it against musl's headers,
# told the few words of glibc that libstdc++'s own headers ask for.
find_program(MELSEP_GXX g++ REQUIRED)
execute_process(COMMAND ${MELSEP_GXX} -dumpversion
  OUTPUT_VARIABLE MELSEP_GXX_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${MELSEP_GXX} -dumpmachine
  OUTPUT_VARIABLE MELSEP_GXX_MACHINE OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "-linux-gnu$" "" MELSEP_ARCH "${MELSEP_GXX_MACHINE}")
set(MELSEP_MUSL_SPECS /usr/lib/${MELSEP_ARCH}-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${MELSEP_MUSL_SPECS})
  message(FATAL_ERROR "no ${MELSEP_MUSL_SPECS}: install musl-tools")
endif()
set(CMAKE_CXX_COMPILER ${MELSEP_GXX})
set(CMAKE_CXX_FLAGS_INIT
  "-specs ${MELSEP_MUSL_SPECS} -nostdinc++ -isystem /usr/include/c++/${MELSEP_GXX_VERSION} -isystem /usr/include/${MELSEP_GXX_MACHINE}/c++/${MELSEP_GXX_VERSION} -include ${CMAKE_CURRENT_LIST_DIR}/musl_glibc_words.h")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Its catalog inside it, as musl's gettext finds no other; packed as the
# release's .tar.gz and its plain program.
set(MELSEP_EMBEDDED_CATALOG ON CACHE BOOL "" FORCE)
set(MELSEP_STATIC ON CACHE BOOL "" FORCE)
