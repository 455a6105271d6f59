# Cross-compiles for the Debian architecture GUGUDAN_DEBIAN_ARCH names, as
# debian-architectures lists it, with Debian's cross compiler for it
# (g++-TRIPLET); the tests run under qemu-user.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GUGUDAN_DEBIAN_ARCH)
# The table as the release's one reader gives it: ARCHITECTURE TRIPLET PROCESSOR
# QEMU, a line each.
execute_process(COMMAND /usr/bin/python3 -I ${CMAKE_CURRENT_LIST_DIR}/../tools/release_files.py
                        cross-table
                OUTPUT_VARIABLE debian_cross_table RESULT_VARIABLE debian_cross_status)
if(NOT debian_cross_status EQUAL 0)
  message(FATAL_ERROR "cmake/debian-architectures can't be read: it takes Debian's python3 "
                      "(tools/install-deps cross installs it)")
endif()
set(debian_cross_row "")
if(GUGUDAN_DEBIAN_ARCH MATCHES "^[a-z0-9]+$")
  string(REGEX MATCH "(^|\n)${GUGUDAN_DEBIAN_ARCH} [^\n]+" debian_cross_row "${debian_cross_table}")
  string(STRIP "${debian_cross_row}" debian_cross_row)
endif()
if(NOT debian_cross_row MATCHES "^[a-z0-9]+ ([a-z0-9_-]+) ([a-z0-9_]+) ([a-z0-9_]+)$")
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
