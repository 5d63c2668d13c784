# The part both cross toolchain files share; they set TESSERA_CROSS_TRIPLE,
# CMAKE_SYSTEM_PROCESSOR and TESSERA_QEMU_NAME, then include this file.
# Test programs run under qemu user-mode emulation, with the C library of
# the cross toolchain as the root for the dynamic loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TESSERA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TESSERA_CROSS_TRIPLE}-g++)
set(TESSERA_CROSS_SYSROOT /usr/${TESSERA_CROSS_TRIPLE})

# Libraries and headers come from the cross toolchain only; programs
# (python3, bzip2) from the build machine.
set(CMAKE_FIND_ROOT_PATH ${TESSERA_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TESSERA_QEMU ${TESSERA_QEMU_NAME} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSERA_QEMU} -L ${TESSERA_CROSS_SYSROOT})
