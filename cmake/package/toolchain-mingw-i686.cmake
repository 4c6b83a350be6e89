# 32-bit Windows programs built with mingw-w64 i686, the posix thread model
# and the shared C++ runtime (libstdc++-6.dll, libgcc_s_dw2-1.dll,
# libwinpthread-1.dll), as Kestrix traces them:
#
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/Kestrix/toolchain-mingw-i686.cmake
#
# Installed with the Kestrix package, it also lets find_package(Kestrix)
# find the package it came with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KX_MINGW_TRIPLE i686-w64-mingw32)
# Debian names the compilers after their thread model as well as plainly:
# the posix ones first, then the plain names (as the compiler wrappers
# kxcc and kxc++ look for them).
find_program(KESTRIX_MINGW_C_COMPILER NAMES ${KX_MINGW_TRIPLE}-gcc-posix ${KX_MINGW_TRIPLE}-gcc)
find_program(KESTRIX_MINGW_CXX_COMPILER NAMES ${KX_MINGW_TRIPLE}-g++-posix ${KX_MINGW_TRIPLE}-g++)
if(KESTRIX_MINGW_C_COMPILER)
  set(CMAKE_C_COMPILER ${KESTRIX_MINGW_C_COMPILER})
else()
  set(CMAKE_C_COMPILER ${KX_MINGW_TRIPLE}-gcc-posix)
endif()
if(KESTRIX_MINGW_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${KESTRIX_MINGW_CXX_COMPILER})
else()
  set(CMAKE_CXX_COMPILER ${KX_MINGW_TRIPLE}-g++-posix)
endif()
set(CMAKE_RC_COMPILER ${KX_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

get_filename_component(_kestrix_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(EXISTS "${_kestrix_prefix}/lib/cmake/Kestrix/KestrixConfig.cmake")
  list(APPEND CMAKE_PREFIX_PATH "${_kestrix_prefix}")
  list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)
endif()
unset(_kestrix_prefix)
