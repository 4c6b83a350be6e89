# Common part of the mingw-w64 cross builds (posix thread model, shared
# C++ runtime).  The including file sets KX_MINGW_TRIPLE and the processor.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KX_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests run under Wine through the project's runner.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
# Folders of the shared C++ runtime, for the install step beside the binaries.
file(GLOB KX_MINGW_RUNTIME_DIRS /usr/lib/gcc/${KX_MINGW_TRIPLE}/*-posix)
list(APPEND KX_MINGW_RUNTIME_DIRS /usr/${KX_MINGW_TRIPLE}/lib)
