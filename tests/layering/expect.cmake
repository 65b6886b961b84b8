# Runs the layer check on a fixture tree and passes only when the check fails
# and names every expected offence.
#   cmake -DCHECK=<checklayers.cmake> -DSRC=<tree> -DEXPECT=<regex;regex...> -P expect.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${SRC} -P ${CHECK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree it must refuse: ${SRC}\n${out}${err}")
endif()
foreach(pattern ${EXPECT})
  if(NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "the layer check did not report '${pattern}':\n${out}${err}")
  endif()
endforeach()
message(STATUS "refused as expected: ${SRC}")
