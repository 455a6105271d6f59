# Cross-compiles for a Debian architecture, named by GUGUDAN_DEBIAN_ARCH (arm64,
# armhf, armel, i386, mips64el, mipsel, ppc64el, s390x, riscv64), with Debian's
# cross compiler for it (g++-TRIPLET); the tests run under qemu-user.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GUGUDAN_DEBIAN_ARCH)
# Debian architecture = GNU triplet = CMake's processor name = qemu's name.
set(debian_cross_targets
    arm64=aarch64-linux-gnu=aarch64=aarch64
    armhf=arm-linux-gnueabihf=arm=arm
    armel=arm-linux-gnueabi=arm=arm
    i386=i686-linux-gnu=i686=i386
    mips64el=mips64el-linux-gnuabi64=mips64=mips64el
    mipsel=mipsel-linux-gnu=mips=mipsel
    ppc64el=powerpc64le-linux-gnu=ppc64le=ppc64le
    s390x=s390x-linux-gnu=s390x=s390x
    riscv64=riscv64-linux-gnu=riscv64=riscv64)
list(FILTER debian_cross_targets INCLUDE REGEX "^${GUGUDAN_DEBIAN_ARCH}=")
if(NOT debian_cross_targets)
  message(FATAL_ERROR "GUGUDAN_DEBIAN_ARCH: no Debian architecture '${GUGUDAN_DEBIAN_ARCH}' known")
endif()
string(REPLACE "=" ";" debian_cross_target "${debian_cross_targets}")
list(GET debian_cross_target 1 triplet)
list(GET debian_cross_target 2 processor)
list(GET debian_cross_target 3 qemu)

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
