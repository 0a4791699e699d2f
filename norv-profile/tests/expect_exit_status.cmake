# Runs COMMAND with ARGUMENTS (a list) and fails unless it exits with EXPECTED and, when
# OUTPUT_PATTERN is given, its standard output matches that regular expression. A pattern alone
# would let a run that prints the right summary and then fails pass.
execute_process(COMMAND ${COMMAND} ${ARGUMENTS} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_QUIET)
list(JOIN ARGUMENTS " " shown)
if(NOT status EQUAL EXPECTED)
  message(FATAL_ERROR "${COMMAND} ${shown} exited with ${status}, expected ${EXPECTED}")
endif()
if(DEFINED OUTPUT_PATTERN AND NOT output MATCHES "${OUTPUT_PATTERN}")
  message(FATAL_ERROR "${COMMAND} ${shown} printed\n${output}\nwhich does not match "
                      "${OUTPUT_PATTERN}")
endif()
