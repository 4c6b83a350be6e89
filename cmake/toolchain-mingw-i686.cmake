# The product: 32-bit Windows, mingw-w64 i686 with the posix thread model and
# the shared C++ runtime; the toolchain that the package ships, and what the
# project's own builds add to it.
include(${CMAKE_CURRENT_LIST_DIR}/package/toolchain-mingw-i686.cmake)
# Tests run under Wine through the project's runner.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
# The shared C++ runtime that every program needs, and the folders it is
# found in (copied beside the binaries at configure time, installed with them).
set(KX_MINGW_RUNTIME_DLLS libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
file(GLOB KX_MINGW_RUNTIME_DIRS /usr/lib/gcc/${KX_MINGW_TRIPLE}/*-posix)
list(APPEND KX_MINGW_RUNTIME_DIRS /usr/${KX_MINGW_TRIPLE}/lib)
