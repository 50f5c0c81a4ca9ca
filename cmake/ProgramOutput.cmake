# Writes what a program of the build prints to a file, for the files the build
# makes by running its programs (man pages, completion):
#   cmake -DPROGRAM=path "-DARGS=--print-man" -DOUTPUT=file -P ProgramOutput.cmake
# A program that fails leaves no file and fails the build.
foreach(var PROGRAM ARGS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ProgramOutput: -D${var}=... is missing")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} ${ARGS} OUTPUT_VARIABLE text RESULT_VARIABLE code ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR text STREQUAL "")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "ProgramOutput: ${PROGRAM} ${ARGS} failed (${code}): ${err}")
endif()
file(WRITE "${OUTPUT}" "${text}")
