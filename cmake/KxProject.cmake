# Common settings of every target of the project.

set(KX_WINDOWS ${WIN32})

add_library(kx_options INTERFACE)
target_compile_options(kx_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
if(WIN32)
  # Windows 7 interfaces and the shared C++ runtime (one heap, exceptions
  # across DLLs).
  target_compile_definitions(kx_options INTERFACE _WIN32_WINNT=0x0601 WINVER=0x0601)
endif()

if(KX_SANITIZE)
  target_compile_options(kx_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(kx_options INTERFACE -fsanitize=address,undefined)
endif()

# kx_add_library(name SHARED|STATIC SOURCES ... [LIBS ...] [INCLUDES ...])
function(kx_add_library name kind)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES;PRIVATE_LIBS" ${ARGN})
  add_library(${name} ${kind} ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE kx_options ${A_PRIVATE_LIBS})
  target_include_directories(${name} PUBLIC ${A_INCLUDES})
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
  endif()
endfunction()

# kx_add_test(name SOURCES ... LIBS ... [ENVIRONMENT ...] [LABELS ...])
# One CTest test per test program; GoogleTest prints the cases.
function(kx_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;ENVIRONMENT;LABELS;ARGS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kx_options ${A_LIBS} kx_gtest_main)
  add_test(NAME ${name} COMMAND ${name} ${A_ARGS} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testrun)
  set(env "KX_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "KX_BINARY_DIR=${CMAKE_BINARY_DIR}" ${A_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 900)
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
  if(A_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${A_RESOURCE_LOCK}")
  endif()
endfunction()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testrun)

if(KX_FUZZ)
  # Libraries are instrumented for coverage; fuzz targets link libFuzzer.
  target_compile_options(kx_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(kx_options INTERFACE -fsanitize=address,undefined)
endif()

# kx_add_fuzzer(name SOURCES ... LIBS ...): a libFuzzer target (fuzz preset only).
function(kx_add_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KX_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kx_options ${A_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
