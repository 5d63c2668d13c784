# Cross build for 64-bit ARM with Debian's cross compiler; the tests run
# under qemu-aarch64-static.
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TESSERA_CROSS_TRIPLE aarch64-linux-gnu)
set(TESSERA_QEMU_NAME qemu-aarch64-static)
set(TESSERA_DEB_ARCH arm64)  # the Debian architecture of its libraries
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
