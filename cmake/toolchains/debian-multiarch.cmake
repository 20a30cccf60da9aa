# Shared part of the cross toolchains for Debian's multiarch cross compilers.
# Included by the per-target files, which set COGAUTH_TRIPLET,
# CMAKE_SYSTEM_PROCESSOR and COGAUTH_QEMU first.
#
# Build side: the cross compiler <triplet>-gcc/g++ (crossbuild-essential-*)
# and the target's -dev packages installed with dpkg's foreign-architecture
# support, which put libraries under /usr/lib/<triplet> and architecture-
# dependent headers under /usr/include/<triplet>.
#
# Run side: tests run through qemu-user-static as the crosscompiling emulator.
# The target binaries ask for their standard loader (/lib/ld-linux-armhf.so.3,
# /lib/ld-linux-aarch64.so.1), which libc6:<arch> installs on the build
# machine, and that loader finds the target's libraries in the multiarch
# directories listed by /etc/ld.so.conf.d. No sysroot prefix is given to qemu,
# so the target's own C library is the only one a test process loads.

set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${COGAUTH_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${COGAUTH_TRIPLET}-g++)

# find_library, find_path and find_package look in /usr/lib/<triplet> and
# /usr/lib/<triplet>/cmake; the build machine's own /usr/lib/<host triplet>
# is never searched.
set(CMAKE_LIBRARY_ARCHITECTURE ${COGAUTH_TRIPLET})

# pkg-config (used by FindCURL and FindOpenSSL for hints) must report the
# target's .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${COGAUTH_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Tools (python3, qemu) are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# QEMU_LD_PREFIX would make qemu resolve the loader and libraries under a
# prefix (the same as its -L option); it is cleared so that only the target's
# multiarch C library is used.
find_program(COGAUTH_QEMU_PATH ${COGAUTH_QEMU} REQUIRED)
find_program(COGAUTH_ENV_PATH env REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${COGAUTH_ENV_PATH} -u QEMU_LD_PREFIX ${COGAUTH_QEMU_PATH})
