# Runs COMMAND with ARGUMENTS and fails unless it exits with EXPECTED.
execute_process(COMMAND ${COMMAND} ${ARGUMENTS} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL EXPECTED)
  message(FATAL_ERROR "${COMMAND} ${ARGUMENTS} exited with ${status}, expected ${EXPECTED}")
endif()
