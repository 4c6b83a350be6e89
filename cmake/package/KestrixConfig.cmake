# The Kestrix package: makes the programs and DLLs of a mingw-w64 i686
# project traceable (docs/kxhooks.md).
#
#   find_package(Kestrix REQUIRED)
#   kestrix_traceable(<target>)
#
# Gives
#   kestrix_traceable(target)  for an executable or a DLL (SHARED or MODULE
#                              library): compiles its C and C++ sources with
#                              the hook call at every function's entry and a
#                              line table, links the hook routines and a
#                              build id, and makes the image traceable with
#                              kxnb09 after each link.  The target may come
#                              from another folder of the project (called
#                              after its add_subdirectory; CMake 3.21 or
#                              later, Ninja or Makefiles).  For a static or object
#                              library: the compile options and the hook
#                              routines for the images that link it (make
#                              those traceable too).
#   Kestrix::hooks             the hook routines (lib/libkxhooks.a) and the
#                              folder of kxhooks.h
#   KESTRIX_PREFIX             the folder the package is installed in
#   KESTRIX_KXNB09             the debug-information step (runs on the build
#                              machine)
#   KESTRIX_KXTRACE            the console host that traces a program
#                              (kxtrace.exe, runs on Windows)
#   KESTRIX_HOOK_COMPILE_FLAGS, KESTRIX_HOOK_DEBUG_FLAGS, KESTRIX_HOOK_LINK_FLAGS
#                              the flags that kestrix_traceable adds, for a
#                              build that adds them itself (docs/kxhooks.md)
#
# The package goes with the folder it is installed in wherever that is
# moved: every path is taken from this file's place.
if(CMAKE_VERSION VERSION_LESS 3.19)
  set(Kestrix_FOUND FALSE)
  set(Kestrix_NOT_FOUND_MESSAGE "Kestrix needs CMake 3.19 or later")
  return()
endif()

get_filename_component(KESTRIX_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(KESTRIX_KXNB09 "${KESTRIX_PREFIX}/bin/kxnb09")
set(KESTRIX_KXTRACE "${KESTRIX_PREFIX}/bin/kxtrace.exe")
set(KESTRIX_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/KestrixHookFlags.cmake")

# Programs are traced as 32-bit Windows programs of mingw-w64: a project
# built with another compiler learns so when it looks for the package.
function(_kestrix_toolchain_problem out)
  set(problem "")
  foreach(language C CXX)
    if(CMAKE_${language}_COMPILER_LOADED)
      if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows" OR NOT CMAKE_${language}_COMPILER_ID STREQUAL "GNU"
         OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
        string(CONCAT problem "Kestrix traces 32-bit Windows programs built by mingw-w64 i686 (gcc), and the "
               "${language} compiler of this build is ${CMAKE_${language}_COMPILER_ID} "
               "${CMAKE_${language}_COMPILER} for ${CMAKE_SYSTEM_NAME} (${CMAKE_SIZEOF_VOID_P}-byte pointers): "
               "configure the project with -DCMAKE_TOOLCHAIN_FILE=${KESTRIX_TOOLCHAIN_FILE}")
        break()
      endif()
    endif()
  endforeach()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

_kestrix_toolchain_problem(_kestrix_problem)
foreach(_kestrix_file "${KESTRIX_PREFIX}/lib/libkxhooks.a" "${KESTRIX_PREFIX}/include/kxhooks.h" "${KESTRIX_KXNB09}")
  if(NOT _kestrix_problem AND NOT EXISTS "${_kestrix_file}")
    set(_kestrix_problem "the Kestrix package in ${KESTRIX_PREFIX} is incomplete: ${_kestrix_file} is missing")
  endif()
endforeach()
if(_kestrix_problem)
  set(Kestrix_FOUND FALSE)
  set(Kestrix_NOT_FOUND_MESSAGE "${_kestrix_problem}")
  unset(_kestrix_problem)
  return()
endif()
unset(_kestrix_problem)
unset(_kestrix_file)

# Seen from every folder of the project: kestrix_traceable links it into
# targets made in any of them, also in folders added before the package was
# found (vendored libraries first).
if(NOT TARGET Kestrix::hooks)
  add_library(Kestrix::hooks STATIC IMPORTED GLOBAL)
  set_target_properties(Kestrix::hooks PROPERTIES
    IMPORTED_LOCATION "${KESTRIX_PREFIX}/lib/libkxhooks.a"
    IMPORTED_LINK_INTERFACE_LANGUAGES C
    INTERFACE_INCLUDE_DIRECTORIES "${KESTRIX_PREFIX}/include")
endif()

# An option that a traceable image's link must not have: one that strips
# what tracing reads, the symbol table (-s, --strip-all) or the line table
# (-S, --strip-debug), as a driver option or passed on to the linker; or
# -pg, which links gprof's start-up files in place of the hook routines'
# (the flags of the compile reach the link too).  Refuses the target's link
# at the first such option of ARGN; where ("CMAKE_C_FLAGS holds", "its
# LINK_OPTIONS hold") names the place they were found in.
function(_kestrix_refuse_link target where)
  foreach(option ${ARGN})
    if(option MATCHES "^-s$" OR option MATCHES "^(-Wl,|LINKER:)(.*,)?(-s|--strip-all|-S|--strip-debug)(,.*)?$")
      set(found "${option}, which strips the symbol table or the line table that tracing reads")
    elseif(option STREQUAL "-pg")
      string(CONCAT found "-pg, which links gprof's start-up files in place of the hook routines "
             "(kestrix_traceable compiles the target's sources with it)")
    else()
      continue()
    endif()
    message(FATAL_ERROR "kestrix_traceable(${target}): ${where} ${found}: remove it")
  endforeach()
endfunction()

# Refuses a link of the target with such an option (deferred to the end of
# the folder that made the target traceable, when its flags are set).
function(_kestrix_check_link target)
  get_target_property(type ${target} TYPE)
  set(kind EXE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(kind SHARED)
  elseif(type STREQUAL "MODULE_LIBRARY")
    set(kind MODULE)
  endif()
  set(configurations ${CMAKE_CONFIGURATION_TYPES} ${CMAKE_BUILD_TYPE})
  set(variables CMAKE_${kind}_LINKER_FLAGS CMAKE_C_FLAGS CMAKE_CXX_FLAGS)
  foreach(configuration ${configurations})
    string(TOUPPER "${configuration}" configuration)
    list(APPEND variables CMAKE_${kind}_LINKER_FLAGS_${configuration} CMAKE_C_FLAGS_${configuration}
         CMAKE_CXX_FLAGS_${configuration})
  endforeach()
  # The flags in force where the target was made.
  get_target_property(folder ${target} SOURCE_DIR)
  foreach(variable ${variables})
    get_directory_property(value DIRECTORY "${folder}" DEFINITION ${variable})
    separate_arguments(options NATIVE_COMMAND "${value}")
    _kestrix_refuse_link(${target} "${variable} holds" ${options})
  endforeach()
  foreach(property LINK_OPTIONS LINK_FLAGS)
    get_target_property(value ${target} ${property})
    if(value)
      if(property STREQUAL "LINK_FLAGS")
        separate_arguments(value NATIVE_COMMAND "${value}")
      endif()
      _kestrix_refuse_link(${target} "its ${property} hold" ${value})
    endif()
  endforeach()
endfunction()

# Links the hook routines into the target through its link properties
# (LINK_LIBRARIES: its own link; INTERFACE_LINK_LIBRARIES: the links of
# what links it), not through target_link_libraries: a target takes either
# the plain signature of that command or the keyword one, and the project's
# own calls, before or after this one, keep whichever they use.
function(_kestrix_link_hooks target)
  foreach(property ${ARGN})
    set_property(TARGET ${target} APPEND PROPERTY ${property} Kestrix::hooks)
  endforeach()
endfunction()

# The debug information that the trace generator reads, written into the
# image after each link: by a post-build step for a target of this folder;
# for one made in another folder (a library taken in with add_subdirectory),
# where a post-build step cannot be added, by the target's linker launcher,
# which runs the link and then kxnb09 (KestrixLink.cmake).
function(_kestrix_after_link target)
  set(objdump)
  if(CMAKE_OBJDUMP)
    set(objdump --objdump "${CMAKE_OBJDUMP}")
  endif()
  get_target_property(folder ${target} BINARY_DIR)
  if(folder STREQUAL CMAKE_CURRENT_BINARY_DIR)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${KESTRIX_KXNB09}" -q ${objdump} "$<TARGET_FILE:${target}>"
      COMMENT "Making ${target} traceable (kxnb09)"
      VERBATIM)
    return()
  endif()
  if(CMAKE_VERSION VERSION_LESS 3.21 OR NOT CMAKE_GENERATOR MATCHES "Ninja|Makefiles")
    message(FATAL_ERROR "kestrix_traceable(${target}): the target was made in ${folder}; call kestrix_traceable "
                        "there, or build with CMake 3.21 or later and a Ninja or Makefile generator")
  endif()
  set(launcher "${CMAKE_COMMAND}" "-DKESTRIX_KXNB09=${KESTRIX_KXNB09}")
  if(CMAKE_OBJDUMP)
    list(APPEND launcher "-DKESTRIX_OBJDUMP=${CMAKE_OBJDUMP}")
  endif()
  list(APPEND launcher -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrixLink.cmake" --)
  # A launcher of the project's own runs the link after this one.
  foreach(language C CXX)
    get_target_property(own ${target} ${language}_LINKER_LAUNCHER)
    if(NOT own)
      set(own)
    endif()
    set_property(TARGET ${target} PROPERTY ${language}_LINKER_LAUNCHER ${launcher} ${own})
  endforeach()
endfunction()

function(kestrix_traceable target)
  if(ARGC GREATER 1)
    message(FATAL_ERROR "kestrix_traceable(${target}): one target at a time (given: ${ARGV})")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "kestrix_traceable(${target}): no such target")
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(aliased ${target} ALIASED_TARGET)
  get_target_property(type ${target} TYPE)
  if(imported OR aliased)
    message(FATAL_ERROR "kestrix_traceable(${target}): name a target that this project builds "
                        "(not an imported target or an alias)")
  endif()
  _kestrix_toolchain_problem(problem)
  if(problem)
    message(FATAL_ERROR "kestrix_traceable(${target}): ${problem}")
  endif()

  # The hook call at every function's entry, and the line table.
  foreach(flag ${KESTRIX_HOOK_DEBUG_FLAGS} ${KESTRIX_HOOK_COMPILE_FLAGS})
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:${flag}>")
  endforeach()
  if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
    # The images that link it get the hook routines with it.
    _kestrix_link_hooks(${target} LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    return()
  endif()
  if(NOT type STREQUAL "EXECUTABLE" AND NOT type STREQUAL "SHARED_LIBRARY" AND NOT type STREQUAL "MODULE_LIBRARY")
    message(FATAL_ERROR "kestrix_traceable(${target}): a ${type} cannot be traced; name an executable, "
                        "a DLL (SHARED or MODULE library) or a static or object library")
  endif()

  # The hook routines, pulled in wherever the library lands on the link
  # line (without -pg, whose gprof start-up files they replace); the build
  # id, which gives the image the debug directory entry that kxnb09 points
  # at the debug information.  A DLL keeps the hooks out of its exports
  # (without exports of its own, mingw-w64 exports every symbol): each
  # module has its own copy.
  _kestrix_link_hooks(${target} LINK_LIBRARIES)
  target_link_options(${target} PRIVATE "LINKER:--undefined=${KESTRIX_HOOK_ENTRY_SYMBOL}" ${KESTRIX_HOOK_LINK_FLAGS})
  if(NOT type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs=libkxhooks.a")
  endif()

  _kestrix_after_link(${target})
  # A deferred call reads its arguments when it runs: the name goes in now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _kestrix_check_link [[${target}]])")
endfunction()
