# Cross build for 32-bit ARM (hard-float EABI) with Debian's cross compiler;
# the tests run under qemu-arm-static.
#   cmake -S . -B build/arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TESSERA_CROSS_TRIPLE arm-linux-gnueabihf)
set(TESSERA_QEMU_NAME qemu-arm-static)
set(TESSERA_DEB_ARCH armhf)  # the Debian architecture of its libraries
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
