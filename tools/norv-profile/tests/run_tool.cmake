# Runs the tool once and checks what it did. Arguments (-D):
#   TOOL, ARGUMENTS ('|'-separated), WORKING_DIRECTORY
#   INPUT_FILE                  file for standard input (optional; none otherwise)
#   PIPED                       if true, INPUT_FILE comes through a pipe instead
#   EXPECTED_STATUS             exit status wanted
#   GOLDEN                      file that standard output must equal (optional)
#   OUTPUT_FILE, OUTPUT_GOLDEN  a file the tool writes and the file it must equal (optional)
#   STDERR_MATCH                regular expression standard error must match (optional)
#   STDOUT_MATCH                regular expression standard output must match (optional)
# With status 1 or 2 wanted (failures), standard output must be empty; with 0, standard error
# must be. Status 3, a verdict of diff's gate, has both.
string(REPLACE "|" ";" arguments "${ARGUMENTS}")
if(DEFINED OUTPUT_FILE)
  file(REMOVE "${OUTPUT_FILE}")
endif()
set(input)
set(feed)
if(DEFINED INPUT_FILE AND PIPED)
  set(feed COMMAND "${CMAKE_COMMAND}" -E cat "${INPUT_FILE}")
elseif(DEFINED INPUT_FILE)
  set(input INPUT_FILE "${INPUT_FILE}")
endif()
execute_process(${feed} COMMAND "${TOOL}" ${arguments}
                WORKING_DIRECTORY "${WORKING_DIRECTORY}" ${input}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(shown "norv-profile ${arguments}\n-- status: ${status}\n-- stdout:\n${out}\n-- stderr:\n${err}")
if(NOT status STREQUAL EXPECTED_STATUS)
  message(FATAL_ERROR "expected status ${EXPECTED_STATUS}\n${shown}")
endif()
if(EXPECTED_STATUS MATCHES "^[12]$" AND NOT out STREQUAL "")
  message(FATAL_ERROR "standard output is not empty\n${shown}")
endif()
# A success is silent on standard error, but for what a test expects there (a deprecation).
if(EXPECTED_STATUS EQUAL 0 AND NOT DEFINED STDERR_MATCH AND NOT err STREQUAL "")
  message(FATAL_ERROR "standard error is not empty\n${shown}")
endif()
if(DEFINED STDERR_MATCH AND NOT err MATCHES "${STDERR_MATCH}")
  message(FATAL_ERROR "standard error does not match '${STDERR_MATCH}'\n${shown}")
endif()
if(DEFINED STDOUT_MATCH AND NOT out MATCHES "${STDOUT_MATCH}")
  message(FATAL_ERROR "standard output does not match '${STDOUT_MATCH}'\n${shown}")
endif()
if(DEFINED GOLDEN)
  file(READ "${GOLDEN}" expected)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "standard output differs from ${GOLDEN}\n${shown}")
  endif()
endif()
# Byte for byte, so that binary files (stores) compare as well as text.
if(DEFINED OUTPUT_GOLDEN)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT_FILE}" "${OUTPUT_GOLDEN}"
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${OUTPUT_FILE} differs from ${OUTPUT_GOLDEN}\n${shown}")
  endif()
endif()
