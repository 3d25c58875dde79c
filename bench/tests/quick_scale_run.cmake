cmake_minimum_required(VERSION 3.20)
# Runs kovra-bench --scale --quick --json --out with a corpus of two small
# generated files and checks what it printed and wrote: the exact encoder and
# every level on each scale input, the exact encoder's own table, and the
# table of encode costs with a column and a worst-input line per encoder.
# Called by ctest with BENCH and WORK_DIR set.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/corpus" "${WORK_DIR}/out")

string(REPEAT "the quick brown fox jumps over the lazy dog; " 400 text)
file(WRITE "${WORK_DIR}/corpus/text.txt" "${text}")
string(REPEAT "0123456789abcdef" 1000 digits)
file(WRITE "${WORK_DIR}/corpus/digits.txt" "${digits}")

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "KOVRA_CORPUS_DIR=${WORK_DIR}/corpus"
          "${BENCH}" --scale --quick --json --out "${WORK_DIR}/out"
  OUTPUT_VARIABLE json
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kovra-bench --scale failed (${status}):\n${errors}")
endif()
file(READ "${WORK_DIR}/out/scale.json" saved)
if(NOT saved STREQUAL json)
  message(FATAL_ERROR "scale.json differs from the JSON printed")
endif()

set(encoders kovra)
foreach(level RANGE 1 9)
  list(APPEND encoders kovra-level-${level})
endforeach()

# The inputs the exact encoder was measured on, and who was measured where.
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")
set(inputs "")
set(seen "")
foreach(i RANGE ${last})
  string(JSON codec GET "${json}" ${i} codec)
  string(JSON level GET "${json}" ${i} level)
  string(JSON input GET "${json}" ${i} input)
  string(JSON compress_mbps GET "${json}" ${i} compress_mbps)
  if(NOT compress_mbps GREATER 0)
    message(FATAL_ERROR "${codec}-${level} on ${input}: encode speed ${compress_mbps}")
  endif()
  if(codec STREQUAL "kovra")
    list(APPEND inputs "${input}")
    list(APPEND seen "kovra@${input}")
  elseif(codec STREQUAL "kovra-level")
    list(APPEND seen "kovra-level-${level}@${input}")
  endif()
endforeach()
list(REMOVE_DUPLICATES inputs)
foreach(wanted all corpus-64KiB hash-colliding-triples-256KiB random-256KiB)
  if(NOT wanted IN_LIST inputs)
    message(FATAL_ERROR "no exact encoder result on ${wanted}; inputs: ${inputs}")
  endif()
endforeach()
foreach(input IN LISTS inputs)
  foreach(encoder IN LISTS encoders)
    if(NOT "${encoder}@${input}" IN_LIST seen)
      message(FATAL_ERROR "no result for ${encoder} on ${input}")
    endif()
  endforeach()
endforeach()

file(READ "${WORK_DIR}/out/scale.md" table)
if(NOT table MATCHES "^KOVRA decoder path: (avx512|avx2|portable)\n")
  message(FATAL_ERROR "scale.md does not start with the decoder path:\n${table}")
endif()
string(REPLACE "\n" ";" lines "${table}")

# The exact encoder's table: one row per input, its own cost on "all" 1.00x.
list(LENGTH inputs input_count)
set(exact_rows 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\| [^|]+ \\| [0-9,]+ \\| [0-9.]+ \\| [0-9.]+ \\| [0-9.]+ \\| [0-9.]+ \\| [0-9.]+x \\|$")
    math(EXPR exact_rows "${exact_rows} + 1")
  endif()
endforeach()
if(NOT exact_rows EQUAL input_count)
  message(FATAL_ERROR "the exact encoder's table has ${exact_rows} rows for ${input_count} inputs:\n${table}")
endif()

# The cost table: a column per encoder, a row per input with a cost in every
# column (each encoder is measured on every input of a quick run), "all" at
# 1.00x throughout, and a worst-input line per encoder.
list(JOIN encoders " | " header)
list(FIND lines "| Input | ${header} |" header_at)
if(header_at LESS 0)
  message(FATAL_ERROR "no cost table headed | Input | ${header} |:\n${table}")
endif()
string(REPEAT " [0-9]+\\.[0-9][0-9]x \\|" 10 ten_costs)
string(REPEAT " 1\\.00x \\|" 10 ten_ones)
set(cost_rows 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\| ([^|]+) \\|${ten_costs}$")
    math(EXPR cost_rows "${cost_rows} + 1")
    if(CMAKE_MATCH_1 STREQUAL "all" AND NOT line MATCHES "^\\| all \\|${ten_ones}$")
      message(FATAL_ERROR "the reference costs other than 1.00x: ${line}")
    endif()
  endif()
endforeach()
if(NOT cost_rows EQUAL input_count)
  message(FATAL_ERROR "the cost table has ${cost_rows} full rows for ${input_count} inputs:\n${table}")
endif()
foreach(encoder IN LISTS encoders)
  if(NOT table MATCHES "\n- ${encoder}: worst [0-9]+\\.[0-9][0-9]x \\([^)]+\\)")
    message(FATAL_ERROR "no worst-input line for ${encoder}:\n${table}")
  endif()
endforeach()
