# The link of a traceable image made in another folder of the project than
# the one that called kestrix_traceable: a linker launcher (KestrixConfig.cmake)
# that runs the link and then makes the image traceable, as a post-build step
# does for an image of the caller's own folder.
#
#   cmake -DKESTRIX_KXNB09=<kxnb09> [-DKESTRIX_OBJDUMP=<objdump>] -P KestrixLink.cmake -- <link command...>
#
# The image is the file that the link command names after -o (the gcc
# driver's link, as the Ninja and Makefile generators write it).
set(command)
set(after_separator FALSE)
set(image)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    if(CMAKE_ARGV${i} STREQUAL "-o" AND i LESS last)
      math(EXPR next "${i} + 1")
      set(image "${CMAKE_ARGV${next}}")
    endif()
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT command OR NOT KESTRIX_KXNB09 OR NOT image)
  message(FATAL_ERROR "KestrixLink.cmake: give KESTRIX_KXNB09 and, after --, a link command with -o <image>")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  # The linker has said why.
  message(FATAL_ERROR "the link of ${image} failed (${status})")
endif()
set(objdump)
if(KESTRIX_OBJDUMP)
  set(objdump --objdump "${KESTRIX_OBJDUMP}")
endif()
message(STATUS "Making ${image} traceable (kxnb09)")
execute_process(COMMAND "${KESTRIX_KXNB09}" -q ${objdump} "${image}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  # An image that is not traceable is no finished link: the next build links it again.
  file(REMOVE "${image}")
  message(FATAL_ERROR "kxnb09 could not make ${image} traceable (${status})")
endif()
