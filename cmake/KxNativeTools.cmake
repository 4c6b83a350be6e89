# The file tools for the Linux host that builds the Windows product:
# kxreport, kxexport, qvdump and kxappend only read and write files, so the
# package carries them as Linux programs too, made from the same sources by
# a nested Release build of this project with the build machine's compilers
# (as fast as the benchmarks measure them; no Wine, no emulator).  The
# Windows programs stay in the package for Windows hosts; kxtrace, which
# runs the traced program, stays a Windows program (its launcher runs it
# under Wine).
#
# `cmake --build` of the outer build builds them (the target
# kx_native_file_tools, in <build>/native-tools); `cmake --install` of the
# outer build installs them into bin/ and their shared libraries (the model's
# and the message table) into lib/, found through the programs' run path
# ($ORIGIN/../lib).
include(ExternalProject)

set(KX_NATIVE_FILE_TOOLS kxreport kxexport qvdump kxappend)
# The folders whose install rules the package takes from the nested build:
# the tools and the shared libraries they load.
set(kx_native_install_folders platform kxres mirlib symnames kxmodel ${KX_NATIVE_FILE_TOOLS})

find_program(KX_HOST_CC NAMES gcc cc clang NO_CMAKE_FIND_ROOT_PATH)
find_program(KX_HOST_CXX NAMES g++ c++ clang++ NO_CMAKE_FIND_ROOT_PATH)
if(NOT KX_HOST_CC OR NOT KX_HOST_CXX)
  message(FATAL_ERROR "The Linux builds of the file tools need a C and a C++ compiler for the build machine "
                      "(gcc and g++: scripts/install-deps.sh)")
endif()
set(kx_native_args
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=${KX_HOST_CC}
  -DCMAKE_CXX_COMPILER=${KX_HOST_CXX}
  # As the Windows product: optimized, the foundation's assertions kept;
  # calls within a shared library bound at its link, as the DLLs' are.
  -DCMAKE_C_FLAGS_RELEASE=-O3
  -DCMAKE_CXX_FLAGS_RELEASE=-O3
  -DCMAKE_C_FLAGS=-fno-semantic-interposition
  -DCMAKE_CXX_FLAGS=-fno-semantic-interposition
  -DKX_SANITIZE=OFF
  -DKX_BUILD_TESTS=OFF
  -DKX_FUZZ=OFF
  -DKX_WARNINGS_AS_ERRORS=${KX_WARNINGS_AS_ERRORS}
  -DKX_NATIVE_FILE_TOOLS_ONLY=ON)
# ccache speeds the nested build up where it is installed; nothing needs it.
find_program(KX_HOST_CCACHE ccache NO_CMAKE_FIND_ROOT_PATH)
if(KX_HOST_CCACHE)
  list(APPEND kx_native_args -DCMAKE_C_COMPILER_LAUNCHER=${KX_HOST_CCACHE}
       -DCMAKE_CXX_COMPILER_LAUNCHER=${KX_HOST_CCACHE})
endif()

set(kx_native_build ${CMAKE_BINARY_DIR}/native-tools)
ExternalProject_Add(kx_native_file_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${kx_native_build}
  PREFIX ${CMAKE_BINARY_DIR}/native-tools-steps
  CMAKE_ARGS ${kx_native_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${kx_native_build} --target ${KX_NATIVE_FILE_TOOLS}
  # The nested build follows every change of the sources (its own build
  # tool decides what to rebuild).
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_CONFIGURE ON
  USES_TERMINAL_BUILD ON)

# Each folder's own install rules, with the prefix (and DESTDIR, from the
# environment) of this installation: the programs' run path is set as they
# are installed.
set(kx_native_install_code "foreach(folder ${kx_native_install_folders})\n")
string(APPEND kx_native_install_code [[
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}"
                          "-DCMAKE_INSTALL_DO_STRIP=${CMAKE_INSTALL_DO_STRIP}"
]])
string(APPEND kx_native_install_code "    -P \"${kx_native_build}/\${folder}/cmake_install.cmake\"\n")
string(APPEND kx_native_install_code [[
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Installing the Linux build of ${folder} failed")
  endif()
endforeach()
]])
install(CODE "${kx_native_install_code}")
