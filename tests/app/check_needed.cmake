# Checks the shared libraries the Linux program loads (readelf -d, -V): each
# one is resident memory, so each must give it something, that is, be a file
# it takes versioned symbols from (every library it links versions them:
# glibc's and OpenSSL's); and the C++ runtime and libgcc_s, linked in
# statically, are none of them.
#
#   cmake -DREADELF=... -DPROGRAM=... -P check_needed.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${READELF} -d -V ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d -V ${PROGRAM} failed: ${err}")
endif()
# "(NEEDED)  Shared library: [libc.so.6]" and, for the versions it needs,
# "Version: 1  File: libc.so.6  Cnt: 16".
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed_lines "${out}")
string(REGEX MATCHALL "File: [^ \n]+" file_lines "${out}")
set(needed "")
foreach(line ${needed_lines})
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" lib "${line}")
  list(APPEND needed ${lib})
endforeach()
set(used "")
foreach(line ${file_lines})
  string(REGEX REPLACE "^File: " "" lib "${line}")
  list(APPEND used ${lib})
endforeach()
message(STATUS "${PROGRAM} loads ${needed}; takes symbols from ${used}")
set(failures "")
if(NOT "libc.so.6" IN_LIST needed)
  list(APPEND failures "no libc.so.6 among the libraries it loads")
endif()
foreach(lib ${needed})
  if(lib MATCHES "^lib(stdc\\+\\+|gcc_s)\\.so")
    list(APPEND failures "it loads ${lib}")
  elseif(NOT lib IN_LIST used)
    list(APPEND failures "it loads ${lib} and takes nothing from it")
  endif()
endforeach()
if(failures)
  list(JOIN failures "; " text)
  message(FATAL_ERROR "${text}")
endif()
