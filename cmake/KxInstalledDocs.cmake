# The user's pages as the package holds them.  A passage between
# "<!-- developers -->" and "<!-- /developers -->" speaks of the source tree
# (its files, tests and notes, which the package does not hold) and is left
# out of the installed page; in the source tree the markers show nothing.
#
#   kx_installed_doc(SOURCE_PAGE OUTPUT_PAGE)
function(kx_installed_doc source output)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  set(open "<!-- developers -->")
  set(close "<!-- /developers -->")
  string(LENGTH "${close}" close_length)
  string(FIND "${text}" "${open}" start)
  while(start GREATER -1)
    string(SUBSTRING "${text}" ${start} -1 rest)
    string(FIND "${rest}" "${close}" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "${source}: a passage for developers without its end")
    endif()
    string(SUBSTRING "${text}" 0 ${start} before)
    math(EXPR after_start "${end} + ${close_length}")
    string(SUBSTRING "${rest}" ${after_start} -1 after)
    set(text "${before}${after}")
    string(FIND "${text}" "${open}" start)
  endwhile()
  # A passage at the end of a line leaves no blanks there, one that was a
  # paragraph of its own no run of blank lines.
  string(REGEX REPLACE " +\n" "\n" text "${text}")
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
  file(WRITE ${output}.new "${text}")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()
