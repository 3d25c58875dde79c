# Checks that the shared library exports exactly the functions declared in the
# public headers, and nothing else: a declaration without KOVRA32_API, or an
# internal function that escapes the hidden visibility, fails.
# Run as: cmake -DNM=... -DLIBRARY=... -DHEADERS=dir -P exported_symbols.cmake
foreach(var NM LIBRARY HEADERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "exported_symbols.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND "${NM}" -D --defined-only --format=posix "${LIBRARY}"
  OUTPUT_VARIABLE table RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" rows "${table}")
set(exported)
foreach(row IN LISTS rows)
  # posix format: name type value size
  string(REGEX MATCH "^[^ ]+" name "${row}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)

# Function names in the headers: every identifier followed by '(' outside
# comments, preprocessor lines and typedefs.
file(GLOB headers "${HEADERS}/*.h")
# kovra32_threads.h declares the calls of another library, kovra32_threads.
list(FILTER headers EXCLUDE REGEX "kovra32_threads\\.h$")
set(declared)
foreach(header IN LISTS headers)
  file(READ "${header}" text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX REPLACE "\\\\\n" " " text "${text}")
  string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" text "${text}")
  # A typedef declares no symbol, though a function pointer type has a '('.
  # Nor does the deprecation mark before a declaration (its message holds no
  # parenthesis).
  string(REGEX REPLACE "KOVRA32_DEPRECATED[ \t]*\\([^)]*\\)" "" text "${text}")
  string(REGEX REPLACE "typedef[^;]*;" "" text "${text}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t\n]*\\(" calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "[ \t\n]*\\($" "" call "${call}")
    list(APPEND declared ${call})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES declared)
list(SORT declared)

if(NOT declared)
  message(FATAL_ERROR "no function declarations found in ${HEADERS}")
endif()
if(NOT exported STREQUAL declared)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${declared})
  set(missing ${declared})
  list(REMOVE_ITEM missing ${exported})
  message(FATAL_ERROR "${LIBRARY} exports the wrong symbols\n"
    "  exported but not declared in the headers: ${extra}\n"
    "  declared but not exported (no KOVRA32_API?): ${missing}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported symbols, all declared: ${exported}")
