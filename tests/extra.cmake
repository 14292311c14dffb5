# Extra CTest registrations: the C caller of the signature interface and the
# install/consumer check.
include(GNUInstallDirs)

add_executable(c_api_test ${CMAKE_CURRENT_LIST_DIR}/c_api_test.c)
set_target_properties(c_api_test PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(c_api_test PRIVATE zor)
add_test(NAME c_api_test COMMAND c_api_test)
# One key pair and one signature: about 2 s on two cores.
math(EXPR ZOR_C_API_TIMEOUT "60 * ${ZOR_TIME_SCALE}")
set_tests_properties(c_api_test PROPERTIES LABELS slow TIMEOUT ${ZOR_C_API_TIMEOUT})

# Installs the build tree into a temporary prefix and builds tests/consumer
# against it (both libraries, find_package and zor.pc); needs every installed
# target built first, as a full build does.
find_program(ZOR_PKG_CONFIG_EXECUTABLE pkg-config)
find_program(ZOR_READELF_EXECUTABLE readelf)
if(NOT ZOR_PKG_CONFIG_EXECUTABLE)
  set(ZOR_PKG_CONFIG_EXECUTABLE "")
endif()
add_test(NAME install_consumer
         COMMAND ${CMAKE_COMMAND}
                 -DZOR_BUILD_DIR=${CMAKE_BINARY_DIR}
                 -DZOR_CONSUMER_DIR=${CMAKE_CURRENT_LIST_DIR}/consumer
                 -DZOR_GENERATOR=${CMAKE_GENERATOR}
                 -DZOR_C_COMPILER=${CMAKE_C_COMPILER}
                 -DZOR_CXX_COMPILER=${CMAKE_CXX_COMPILER}
                 -DZOR_LIBDIR=${CMAKE_INSTALL_LIBDIR}
                 -DZOR_BINDIR=${CMAKE_INSTALL_BINDIR}
                 -DZOR_INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
                 -DZOR_MANDIR=${CMAKE_INSTALL_MANDIR}
                 -DZOR_PKG_CONFIG=${ZOR_PKG_CONFIG_EXECUTABLE}
                 -DZOR_READELF=${ZOR_READELF_EXECUTABLE}
                 -P ${CMAKE_CURRENT_LIST_DIR}/consumer/install_check.cmake)
set_tests_properties(install_consumer PROPERTIES TIMEOUT 600)

# The message larger than 4 GiB (a sparse file hashed four times, about a
# minute): alone, never under a sanitizer.
if(NOT ZOR_SANITIZE)
  add_test(NAME tools_message_over_4gib
           COMMAND test_tools --gtest_filter=ToolsHuge.* --gtest_also_run_disabled_tests)
  set_tests_properties(tools_message_over_4gib PROPERTIES RUN_SERIAL TRUE TIMEOUT 1800
                       LABELS large SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()

# No stray global symbols in the libraries (nm); a sanitizer adds symbols of
# its own to the instrumented build, which is not what is shipped.
if(NOT ZOR_SANITIZE)
  add_test(NAME library_symbols
           COMMAND ${CMAKE_COMMAND} -DZOR_NM=${CMAKE_NM} -DZOR_STATIC_LIB=$<TARGET_FILE:zor>
                   -DZOR_SHARED_LIB=$<TARGET_FILE:zor_shared>
                   -P ${CMAKE_CURRENT_LIST_DIR}/consumer/symbols_check.cmake)
endif()

# libsodium exports crypto_sign* too: a program linked with it first (before
# the shared and before the static library) must still sign with this scheme
# through <zor/api.h>. scripts/deps.sh installs libsodium-dev.
find_path(ZOR_SODIUM_INCLUDE_DIR sodium.h)
find_library(ZOR_SODIUM_LIBRARY sodium)
foreach(kind static shared)
  set(target sodium_first_${kind})
  if(ZOR_SODIUM_INCLUDE_DIR AND ZOR_SODIUM_LIBRARY)
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/consumer/sodium_first.c
                             ${CMAKE_CURRENT_LIST_DIR}/consumer/sodium_side.c)
    set_target_properties(${target} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
    target_include_directories(${target} PRIVATE ${ZOR_SODIUM_INCLUDE_DIR}
                                                 ${PROJECT_SOURCE_DIR}/include)
    if(kind STREQUAL "static")
      target_link_libraries(${target} PRIVATE ${ZOR_SODIUM_LIBRARY} zor)
    else()
      target_link_libraries(${target} PRIVATE ${ZOR_SODIUM_LIBRARY} zor_shared)
    endif()
    add_test(NAME ${target} COMMAND ${target})
  else()
    add_test(NAME ${target} COMMAND ${CMAKE_COMMAND} -E echo "libsodium-dev is missing")
    set_tests_properties(${target} PROPERTIES WILL_FAIL TRUE)
  endif()
  set_tests_properties(${target} PROPERTIES LABELS slow TIMEOUT ${ZOR_C_API_TIMEOUT})
endforeach()

# <zor/rng.h> beside <sodium.h>: with ZOR_NO_STANDARD_NAMES both header orders
# compile and the two generators stay apart (sodium_rng); without it, the
# zor header after libsodium's stops the compile with its message.
if(ZOR_SODIUM_INCLUDE_DIR AND ZOR_SODIUM_LIBRARY)
  add_executable(sodium_rng ${CMAKE_CURRENT_LIST_DIR}/consumer/sodium_rng.c
                            ${CMAKE_CURRENT_LIST_DIR}/consumer/sodium_rng_first.c)
  set_target_properties(sodium_rng PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
  target_include_directories(sodium_rng PRIVATE ${ZOR_SODIUM_INCLUDE_DIR}
                                                ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(sodium_rng PRIVATE ${ZOR_SODIUM_LIBRARY} zor)
  add_test(NAME sodium_rng COMMAND sodium_rng)
  add_test(NAME rng_header_after_sodium
           COMMAND ${CMAKE_C_COMPILER} -fsyntax-only -I${ZOR_SODIUM_INCLUDE_DIR}
                   -I${PROJECT_SOURCE_DIR}/include
                   ${CMAKE_CURRENT_LIST_DIR}/consumer/rng_after_sodium.c)
  set_tests_properties(rng_header_after_sodium PROPERTIES LABELS unit TIMEOUT 60
                       PASS_REGULAR_EXPRESSION "define ZOR_NO_STANDARD_NAMES before both includes")
else()
  add_test(NAME sodium_rng COMMAND ${CMAKE_COMMAND} -E echo "libsodium-dev is missing")
  set_tests_properties(sodium_rng PROPERTIES WILL_FAIL TRUE)
endif()
set_tests_properties(sodium_rng PROPERTIES LABELS unit TIMEOUT ${ZOR_C_API_TIMEOUT})
