# Cross-compiles for the Debian architecture GUGUDAN_DEBIAN_ARCH names, as
# debian-architectures lists it, with Debian's cross compiler for it
# (g++-TRIPLET); the tests run under qemu-user.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GUGUDAN_DEBIAN_ARCH)
set(debian_architectures ${CMAKE_CURRENT_LIST_DIR}/debian-architectures)
if(GUGUDAN_DEBIAN_ARCH MATCHES "^[a-z0-9]+$")
  file(STRINGS ${debian_architectures} debian_cross_row REGEX "^${GUGUDAN_DEBIAN_ARCH}[ \t]")
endif()
if(NOT debian_cross_row MATCHES "^[a-z0-9]+[ \t]+([a-z0-9_-]+)[ \t]+([a-z0-9_]+)[ \t]+([a-z0-9_]+)[ \t]*$")
  message(FATAL_ERROR "GUGUDAN_DEBIAN_ARCH: '${GUGUDAN_DEBIAN_ARCH}' is not one line of "
                      "cmake/debian-architectures (with the cross preset, set GUGUDAN_ARCH)")
endif()
set(triplet ${CMAKE_MATCH_1})
set(processor ${CMAKE_MATCH_2})
set(qemu ${CMAKE_MATCH_3})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
# Debian's, named by path: another of the same name earlier on PATH is not it.
set(CMAKE_C_COMPILER /usr/bin/${triplet}-gcc)
set(CMAKE_CXX_COMPILER /usr/bin/${triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator in front of every test program; -L finds the target's C library
# for the test programs that are linked as usual.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu} -L /usr/${triplet})
