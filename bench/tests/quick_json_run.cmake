cmake_minimum_required(VERSION 3.20)
# Runs kovra-bench --quick --json --out on two generated files and checks what
# it printed and wrote. Called by ctest with BENCH and WORK_DIR set.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/out")

string(REPEAT "the quick brown fox jumps over the lazy dog; " 400 text)
file(WRITE "${WORK_DIR}/text.txt" "${text}")
string(REPEAT "0123456789abcdef" 1000 digits)
file(WRITE "${WORK_DIR}/digits.txt" "${digits}")
string(LENGTH "${text}" text_bytes)
string(LENGTH "${digits}" digits_bytes)
math(EXPR all_bytes "${text_bytes} + ${digits_bytes}")

execute_process(
  COMMAND "${BENCH}" --quick --json --out "${WORK_DIR}/out"
          "${WORK_DIR}/text.txt" "${WORK_DIR}/digits.txt"
  OUTPUT_VARIABLE json
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kovra-bench failed (${status}):\n${errors}")
endif()

# One thread each; framed KOVRA also on every hardware thread, when there
# are several.
set(codecs memcpy-0 kovra-0 kovra-level-1 kovra-level-2 kovra-level-3 kovra-level-4 kovra-level-5
           kovra-level-6 kovra-level-7 kovra-level-8 kovra-level-9 kovra-frame-0 zlib-1 zlib-6 zlib-9 libdeflate-1 libdeflate-6 libdeflate-12
           lz4-0 lz4hc-9 zstd-1 zstd-3 zstd-19 snappy-0)
set(inputs all text.txt digits.txt)
set(keys codec level threads input bytes ratio compress_mbps decompress_mbps)

# string(JSON) stops the script with an error on anything that is not JSON.
string(JSON count LENGTH "${json}")
list(LENGTH codecs codec_count)
list(LENGTH inputs input_count)

set(seen "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON object GET "${json}" ${i})
  string(JSON key_count LENGTH "${object}")
  if(NOT key_count EQUAL 8)
    message(FATAL_ERROR "result ${i} has ${key_count} keys: ${object}")
  endif()
  foreach(key IN LISTS keys)
    string(JSON ${key} GET "${object}" ${key})
  endforeach()
  if(threads EQUAL 1)
    list(APPEND seen "${codec}-${level}@${input}")
  elseif(codec STREQUAL "kovra-frame" AND threads GREATER 1)
    list(APPEND many_threads "${input}")
  else()
    message(FATAL_ERROR "${codec}-${level} on ${input} with ${threads} threads")
  endif()

  if(input STREQUAL "all")
    set(want_bytes ${all_bytes})
  elseif(input STREQUAL "text.txt")
    set(want_bytes ${text_bytes})
  else()
    set(want_bytes ${digits_bytes})
  endif()
  if(NOT bytes EQUAL want_bytes)
    message(FATAL_ERROR "${codec}-${level} on ${input}: ${bytes} bytes, expected ${want_bytes}")
  endif()
  if(NOT compress_mbps GREATER 0 OR NOT decompress_mbps GREATER 0)
    message(FATAL_ERROR "${codec}-${level} on ${input}: speeds must be positive: ${object}")
  endif()
  # memcpy is the only one that cannot shrink these repetitive files.
  if(codec STREQUAL "memcpy")
    if(NOT ratio EQUAL 1)
      message(FATAL_ERROR "memcpy ratio ${ratio}")
    endif()
  elseif(NOT ratio GREATER 2)
    message(FATAL_ERROR "${codec}-${level} on ${input}: ratio ${ratio} on repetitive text")
  endif()
endforeach()

list(LENGTH many_threads extra)
if(NOT extra EQUAL 0 AND NOT extra EQUAL input_count)
  message(FATAL_ERROR "framed KOVRA on several threads on some inputs only: ${many_threads}")
endif()
math(EXPR expected "${codec_count} * ${input_count} + ${extra}")
if(NOT count EQUAL expected)
  message(FATAL_ERROR "expected ${expected} results, got ${count}:\n${json}")
endif()

foreach(input IN LISTS inputs)
  foreach(codec IN LISTS codecs)
    if(NOT "${codec}@${input}" IN_LIST seen)
      message(FATAL_ERROR "no result for ${codec} on ${input}")
    endif()
  endforeach()
endforeach()

foreach(written bench.md bench.json bench.svg bench.png)
  file(SIZE "${WORK_DIR}/out/${written}" size)
  if(size EQUAL 0)
    message(FATAL_ERROR "${written} is empty")
  endif()
endforeach()
file(READ "${WORK_DIR}/out/bench.json" saved)
if(NOT saved STREQUAL json)
  message(FATAL_ERROR "bench.json differs from the JSON printed")
endif()

# The table names the decoder path it measured.
file(READ "${WORK_DIR}/out/bench.md" table)
if(NOT table MATCHES "^KOVRA decoder path: (avx512|avx2|portable)\n")
  message(FATAL_ERROR "bench.md does not start with the decoder path:\n${table}")
endif()
