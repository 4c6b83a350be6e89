# Runs a seed-writing program of a fuzz target into an emptied folder:
#   cmake -DPROGRAM=<program> -DFOLDER=<folder> -P kx_write_seeds.cmake
# Fails when the program fails or leaves the folder without a seed, so that a
# seed run never shrinks to a run without seeds unnoticed.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${PROGRAM} ${FOLDER} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${result})")
endif()
file(GLOB written ${FOLDER}/*)
if(NOT written)
  message(FATAL_ERROR "${PROGRAM} wrote no seed into ${FOLDER}")
endif()
list(LENGTH written count)
message(STATUS "${count} seeds in ${FOLDER}")
