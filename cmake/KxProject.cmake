# Common settings of every target of the project.

add_library(kx_options INTERFACE)
target_compile_options(kx_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
# KX_WERROR: the flag for the compile commands that do not take kx_options
# (the hook routines, the sample programs and the host tools of a cross
# build), empty when warnings stay warnings.
set(KX_WERROR)
if(KX_WARNINGS_AS_ERRORS)
  set(KX_WERROR -Werror)
  target_compile_options(kx_options INTERFACE -Werror)
endif()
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

# kx_install(targets...): programs and the DLLs they load go into bin of
# the install prefix (on Linux the shared libraries into lib, found through
# the programs' run path); import libraries are not installed.
function(kx_install)
  install(TARGETS ${ARGN}
    RUNTIME DESTINATION bin
    LIBRARY DESTINATION lib
    ARCHIVE DESTINATION lib COMPONENT import_libraries EXCLUDE_FROM_ALL)
endfunction()
if(NOT WIN32)
  set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib;$ORIGIN")
endif()

# kx_add_tool(name LIBS ...): a console tool of the folder's *.cpp files.
# Everything but main.cpp is the static library <name>_core, so that the
# tests, fuzz targets and benchmarks run the tool in-process; the program
# is installed with the others.
function(kx_add_tool name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  kx_add_library(${name}_core STATIC
    SOURCES ${sources}
    INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}
    LIBS ${A_LIBS})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_core kx_options)
  kx_install(${name})
endfunction()

# kx_add_test(name SOURCES ... LIBS ... [ENVIRONMENT ...] [LABELS ...])
# One CTest test per test program; GoogleTest prints the cases.
function(kx_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;ENVIRONMENT;LABELS;ARGS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kx_options ${A_LIBS} kx_gtest_main)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND
     CMAKE_SIZEOF_VOID_P EQUAL 4)
    # GCC 12 optimizing for a 32-bit target takes the tests' string
    # concatenations for overlapping copies (GCC bug 105651, mended in 13).
    target_compile_options(${name} PRIVATE -Wno-restrict)
  endif()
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

# kx_add_script_test(name SCRIPT file [ARGS ...] [AFTER fixture]): a test
# that runs a bash script in testrun with ARGS and, last, the command that
# runs this build's programs (nothing in a native build, Wine for Windows).
# AFTER names the fixture that the script needs set up first.
function(kx_add_script_test name)
  cmake_parse_arguments(A "" "SCRIPT;AFTER" "ARGS" ${ARGN})
  add_test(NAME ${name}
    COMMAND bash ${A_SCRIPT} ${A_ARGS} ${CMAKE_CROSSCOMPILING_EMULATOR}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testrun)
  if(A_AFTER)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${A_AFTER})
  endif()
endfunction()

if(KX_FUZZ)
  # Libraries are instrumented for coverage; fuzz targets link libFuzzer.
  target_compile_options(kx_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(kx_options INTERFACE -fsanitize=address,undefined)
endif()

# kx_add_fuzzer(name SOURCES ... LIBS ... [SEEDS folder...] [MAX_LEN bytes]):
# a libFuzzer target (fuzz preset only).  Each target also becomes a test of
# the fuzz preset that runs every seed input once; kx_add_fuzz_seed_runs()
# registers those tests once all targets exist.  The seeds are every one of
# these that exists:
#   SEEDS folders                given explicitly;
#   <stem>_seeds/                beside the first source <stem>_fuzz.cpp;
#   seeds/                       in the target's folder;
#   a program <base>_seeds       (<base> = name less "_fuzz") that writes
#                                seeds into the folder named by its argument.
# A target without seeds is a configure error, and so is a seed folder
# without a file.  MAX_LEN bounds the inputs of fuzz/campaign.sh (the
# default: the largest seed, at least 4096 bytes).
function(kx_add_fuzzer name)
  cmake_parse_arguments(A "" "MAX_LEN" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT KX_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kx_options ${A_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)

  set(seeds)
  foreach(folder ${A_SEEDS})
    get_filename_component(folder ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND seeds ${folder})
  endforeach()
  list(GET A_SOURCES 0 first)
  get_filename_component(stem ${first} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" stem "${stem}")
  foreach(folder ${CMAKE_CURRENT_SOURCE_DIR}/${stem}_seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds)
    if(IS_DIRECTORY ${folder})
      list(APPEND seeds ${folder})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KX_FUZZERS "${name}")
  set_property(GLOBAL PROPERTY KX_FUZZER_SEEDS_${name} "${seeds}")
  set_property(GLOBAL PROPERTY KX_FUZZER_MAX_LEN_${name} "${A_MAX_LEN}")
endfunction()

# Registers the seed run of every fuzz target (call after all targets exist)
# and writes the list of targets that fuzz/campaign.sh reads
# (<build>/fuzz-targets.txt: name, seed folders, seed program, input bound).
# A crash, a leak, a sanitizer report or a slow input on any seed fails the
# test; so does a seed program that fails or writes no seed.
function(kx_add_fuzz_seed_runs)
  get_property(fuzzers GLOBAL PROPERTY KX_FUZZERS)
  set(out ${CMAKE_BINARY_DIR}/fuzz-runs)
  set(manifest "# name<TAB>seed folders (;)<TAB>seed program<TAB>max_len (empty: libFuzzer's choice)\n")
  foreach(name ${fuzzers})
    get_property(seeds GLOBAL PROPERTY KX_FUZZER_SEEDS_${name})
    get_property(max_len GLOBAL PROPERTY KX_FUZZER_MAX_LEN_${name})
    string(REGEX REPLACE "_fuzz$" "" base "${name}")
    foreach(folder ${seeds})
      file(GLOB present ${folder}/*)
      if(NOT present)
        message(FATAL_ERROR "fuzz target ${name}: the seed folder ${folder} holds no seed")
      endif()
    endforeach()
    set(program "")
    if(TARGET ${base}_seeds)
      set(generated ${out}/generated/${name})
      set(program $<TARGET_FILE:${base}_seeds>)
      list(APPEND seeds ${generated})
      add_test(NAME ${name}_write_seeds
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=${program} -DFOLDER=${generated}
                -P ${CMAKE_SOURCE_DIR}/cmake/kx_write_seeds.cmake)
      set_tests_properties(${name}_write_seeds PROPERTIES FIXTURES_SETUP ${name}_seeds TIMEOUT 300 LABELS fuzz)
    endif()
    if(NOT seeds)
      message(FATAL_ERROR "fuzz target ${name} has no seeds: give it a seed folder or a program ${base}_seeds "
                          "(see kx_add_fuzzer)")
    endif()
    # Crash inputs go to the artifacts folder; an empty corpus folder first
    # keeps the seed folders untouched.  A seed runs in milliseconds: one that
    # takes 2 s is a slow input come back (the kept slow inputs took 5-12 s).
    file(MAKE_DIRECTORY ${out}/artifacts ${out}/corpus/${name})
    add_test(NAME ${name}_seeds
      COMMAND ${name} -runs=0 -artifact_prefix=${out}/artifacts/${name}- -timeout=2 -rss_limit_mb=4096
              ${out}/corpus/${name} ${seeds})
    set_tests_properties(${name}_seeds PROPERTIES TIMEOUT 600 LABELS fuzz)
    if(TEST ${name}_write_seeds)
      set_tests_properties(${name}_seeds PROPERTIES FIXTURES_REQUIRED ${name}_seeds)
    endif()
    string(APPEND manifest "${name}\t${seeds}\t${program}\t${max_len}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${manifest}")
endfunction()
