# 64-bit Windows: the same sources, for running the Windows tests under
# Wine on machines that cannot execute 32-bit code.
set(KX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
