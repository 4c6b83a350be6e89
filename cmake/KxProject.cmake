# Common settings of every target of the project.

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

# kx_add_fuzzer(name SOURCES ... LIBS ... [SEEDS folder]): a libFuzzer target
# (fuzz preset only).  Each target also becomes a test of the fuzz preset that
# runs every seed input once; kx_add_fuzz_seed_runs() registers those tests
# once all targets exist.  The seeds, by convention (first found):
#   SEEDS folder                 given explicitly;
#   <stem>_seeds/                beside the first source <stem>_fuzz.cpp;
#   seeds/                       in the target's folder;
#   a program <base>_seeds       (<base> = name less "_fuzz") that writes the
#                                seeds into the folder named by its argument.
# A target with none of these runs a short fixed fuzzing run (seed 1) from
# the empty input.
function(kx_add_fuzzer name)
  cmake_parse_arguments(A "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT KX_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kx_options ${A_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)

  set(seeds "${A_SEEDS}")
  list(GET A_SOURCES 0 first)
  get_filename_component(stem ${first} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" stem "${stem}")
  if(NOT seeds AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${stem}_seeds)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${stem}_seeds)
  elseif(NOT seeds AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/seeds)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds)
  endif()
  set_property(GLOBAL APPEND PROPERTY KX_FUZZERS "${name}")
  set_property(GLOBAL PROPERTY KX_FUZZER_SEEDS_${name} "${seeds}")
endfunction()

# Registers the seed run of every fuzz target (call after all targets exist).
# A crash, a leak or a sanitizer report on any seed fails the test.
function(kx_add_fuzz_seed_runs)
  get_property(fuzzers GLOBAL PROPERTY KX_FUZZERS)
  set(out ${CMAKE_BINARY_DIR}/fuzz-runs)
  foreach(name ${fuzzers})
    get_property(seeds GLOBAL PROPERTY KX_FUZZER_SEEDS_${name})
    string(REGEX REPLACE "_fuzz$" "" base "${name}")
    # Crash inputs go to the artifacts folder.
    set(args -artifact_prefix=${out}/artifacts/${name}- -timeout=60 -rss_limit_mb=4096)
    file(MAKE_DIRECTORY ${out}/artifacts)
    if(NOT seeds AND TARGET ${base}_seeds)
      set(seeds ${out}/generated/${name})
      file(MAKE_DIRECTORY ${seeds})
      add_test(NAME ${name}_write_seeds COMMAND ${base}_seeds ${seeds})
      set_tests_properties(${name}_write_seeds PROPERTIES FIXTURES_SETUP ${name}_seeds TIMEOUT 300)
    endif()
    if(seeds)
      # An empty corpus folder first keeps the seed folder untouched.
      file(MAKE_DIRECTORY ${out}/corpus/${name})
      add_test(NAME ${name}_seeds COMMAND ${name} -runs=0 ${args} ${out}/corpus/${name} ${seeds})
    else()
      add_test(NAME ${name}_seeds COMMAND ${name} -runs=2000 -seed=1 ${args})
    endif()
    set_tests_properties(${name}_seeds PROPERTIES TIMEOUT 600 LABELS fuzz)
    if(TEST ${name}_write_seeds)
      set_tests_properties(${name}_seeds PROPERTIES FIXTURES_REQUIRED ${name}_seeds)
    endif()
  endforeach()
endfunction()
