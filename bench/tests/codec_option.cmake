cmake_minimum_required(VERSION 3.20)
# --codec and paths side by side: a path after --codec NAME is measured, not
# taken for a further codec name; a comma list or a repeated --codec chooses
# several codecs; a name that matches no codec is an error. Called by ctest
# with BENCH and WORK_DIR set.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
string(REPEAT "a codec name is not a path; " 300 text)
file(WRITE "${WORK_DIR}/given.txt" "${text}")

# Runs the bench with the arguments and checks the codecs and inputs of its
# JSON, in its order.
function(expect_run expected_codecs)
  execute_process(COMMAND "${BENCH}" --quick --json ${ARGN}
                  OUTPUT_VARIABLE json ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kovra-bench ${ARGN} failed (${status}):\n${errors}")
  endif()
  string(JSON count LENGTH "${json}")
  set(codecs "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON codec GET "${json}" ${i} codec)
    string(JSON input GET "${json}" ${i} input)
    if(NOT input STREQUAL "given.txt")
      message(FATAL_ERROR "kovra-bench ${ARGN} measured '${input}', not the file it was given")
    endif()
    list(APPEND codecs ${codec})
  endforeach()
  if(NOT codecs STREQUAL "${expected_codecs}")
    message(FATAL_ERROR "kovra-bench ${ARGN} measured the codecs '${codecs}', not '${expected_codecs}'")
  endif()
endfunction()

set(file "${WORK_DIR}/given.txt")
expect_run("kovra" --codec kovra "${file}")
expect_run("kovra" "${file}" --codec kovra)
expect_run("kovra;lz4" --codec kovra,lz4 "${file}")
expect_run("kovra;lz4" --codec lz4 --codec kovra "${file}")

execute_process(COMMAND "${BENCH}" --quick --codec kovra,nosuch "${file}"
                OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
if(status EQUAL 0 OR NOT errors MATCHES "'nosuch' matches no codec")
  message(FATAL_ERROR "a codec name that matches nothing was not refused (${status}):\n${errors}")
endif()
