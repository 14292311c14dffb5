cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
# cmake -P script: the strong global symbols of libzor.a are only
# zor_-prefixed C names and C++ names inside zor:: (none of the standard
# names that another library may export too: crypto_sign*, randombytes*; weak
# symbols, such as template instantiations and the C++ runtime's personality
# reference, are fine), and libzor.so exports exactly the C names among them.
#
# Input: ZOR_NM, ZOR_STATIC_LIB, ZOR_SHARED_LIB.
foreach(v ZOR_NM ZOR_STATIC_LIB ZOR_SHARED_LIB)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "symbols_check: ${v} is not set")
  endif()
endforeach()

# defined_symbols(<out> <nm flags...>): "TYPE name" of every defined global
# symbol, names demangled.
function(defined_symbols out)
  execute_process(COMMAND ${ZOR_NM} --defined-only -C ${ARGN} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "symbols_check: nm ${ARGN} failed: ${err}")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(result "")
  foreach(line ${lines})
    if(line MATCHES "^[0-9a-f]* ?([A-Za-z]) (.+)$")
      list(APPEND result "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(c_name "^zor_[A-Za-z0-9_]+$")
defined_symbols(archive -g ${ZOR_STATIC_LIB})
set(stray "")
set(c_names "")
foreach(entry ${archive})
  string(SUBSTRING "${entry}" 0 1 type)
  string(SUBSTRING "${entry}" 2 -1 name)
  if(type MATCHES "[WwVvu]")
    continue()
  elseif(name MATCHES "${c_name}")
    list(APPEND c_names "${name}")
  elseif(NOT name MATCHES "^([a-zA-Z ]+ for )?zor::")
    list(APPEND stray "${type} ${name}")
  endif()
endforeach()
if(stray)
  list(REMOVE_DUPLICATES stray)
  string(REPLACE ";" "\n  " stray "${stray}")
  message(FATAL_ERROR "symbols_check: stray global symbols in libzor.a:\n  ${stray}")
endif()
list(REMOVE_DUPLICATES c_names)
list(SORT c_names)

defined_symbols(exported -D ${ZOR_SHARED_LIB})
set(exported_names "")
foreach(entry ${exported})
  string(SUBSTRING "${entry}" 0 1 type)
  string(SUBSTRING "${entry}" 2 -1 name)
  if(NOT type STREQUAL "A")  # the version node
    string(REGEX REPLACE "@.*$" "" name "${name}")
    list(APPEND exported_names "${name}")
  endif()
endforeach()
list(SORT exported_names)
if(NOT exported_names STREQUAL c_names)
  message(FATAL_ERROR "symbols_check: libzor.so exports '${exported_names}', "
                      "expected the C names of libzor.a '${c_names}'")
endif()
# The public calls are there under their prefixed names.
foreach(name zor_crypto_sign_keypair zor_crypto_sign zor_crypto_sign_open zor_randombytes_init
             zor_randombytes zor_set_threads zor_set_report zor_pk_fingerprint)
  if(NOT name IN_LIST exported_names)
    message(FATAL_ERROR "symbols_check: libzor.so does not export ${name}")
  endif()
endforeach()
message(STATUS "symbols_check: exported ${exported_names}")
