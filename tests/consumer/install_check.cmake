# cmake -P script: installs the build tree into a fresh temporary prefix, checks
# the installed layout, builds this directory's consumer against it through
# find_package and, when pkg-config is there, through zor.pc. Removes only the
# temporary directory it made.
#
# Input: ZOR_BUILD_DIR, ZOR_CONSUMER_DIR, ZOR_GENERATOR, ZOR_C_COMPILER,
# ZOR_CXX_COMPILER, ZOR_LIBDIR, ZOR_BINDIR, ZOR_INCLUDEDIR, ZOR_MANDIR,
# ZOR_PKG_CONFIG (empty when missing).
foreach(v ZOR_BUILD_DIR ZOR_CONSUMER_DIR ZOR_GENERATOR ZOR_C_COMPILER ZOR_CXX_COMPILER
          ZOR_LIBDIR ZOR_BINDIR ZOR_INCLUDEDIR ZOR_MANDIR)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "install_check: ${v} is not set")
  endif()
endforeach()

execute_process(COMMAND mktemp -d /tmp/zor-install-XXXXXX OUTPUT_VARIABLE tmp
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${tmp}")
  message(FATAL_ERROR "install_check: mktemp -d failed")
endif()
set(prefix ${tmp}/prefix)

function(fail text)
  file(REMOVE_RECURSE "${tmp}")
  message(FATAL_ERROR "install_check: ${text}")
endfunction()

# run(<what> <command...>): runs the command, fails with its output on error.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("${what} failed (${rc}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${ZOR_BUILD_DIR} --prefix ${prefix})

set(expected
    ${ZOR_BINDIR}/zor-genkey ${ZOR_BINDIR}/zor-sign ${ZOR_BINDIR}/zor-verify ${ZOR_BINDIR}/zor-kat
    ${ZOR_LIBDIR}/libzor.a
    ${ZOR_INCLUDEDIR}/zor/api.h ${ZOR_INCLUDEDIR}/zor/params.h ${ZOR_INCLUDEDIR}/zor/sign.h
    ${ZOR_INCLUDEDIR}/zor/rng.h
    ${ZOR_LIBDIR}/cmake/zor/zorConfig.cmake ${ZOR_LIBDIR}/cmake/zor/zorConfigVersion.cmake
    ${ZOR_LIBDIR}/cmake/zor/zorTargets.cmake ${ZOR_LIBDIR}/pkgconfig/zor.pc
    ${ZOR_MANDIR}/man1/zor-genkey.1 ${ZOR_MANDIR}/man1/zor-sign.1 ${ZOR_MANDIR}/man1/zor-verify.1
    ${ZOR_MANDIR}/man1/zor-kat.1)
foreach(f ${expected})
  if(NOT EXISTS ${prefix}/${f})
    fail("${f} was not installed")
  endif()
endforeach()

# Every installed header must find what it includes beside it.
file(GLOB headers ${prefix}/${ZOR_INCLUDEDIR}/zor/*.h)
foreach(h ${headers})
  file(STRINGS ${h} includes REGEX "^#include \"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" inc "${line}")
    if(NOT EXISTS ${prefix}/${ZOR_INCLUDEDIR}/zor/${inc})
      fail("${h} includes ${inc}, which is not installed")
    endif()
  endforeach()
endforeach()

run("configure the consumer" ${CMAKE_COMMAND} -S ${ZOR_CONSUMER_DIR} -B ${tmp}/build
    -G ${ZOR_GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${ZOR_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${ZOR_CXX_COMPILER})
run("build the consumer" ${CMAKE_COMMAND} --build ${tmp}/build)
run("run the consumer" ${tmp}/build/zor_consumer)
if(NOT run_output MATCHES "ZOR\\(2\\^448,D513,V28,A32,K2\\) sk 94757 pk 5903405 sig 83")
  fail("unexpected consumer output: ${run_output}")
endif()
message(STATUS "find_package consumer: ${run_output}")

if(ZOR_PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${ZOR_LIBDIR}/pkgconfig)
  run("pkg-config --cflags" ${ZOR_PKG_CONFIG} --cflags zor)
  string(STRIP "${run_output}" cflags)
  run("pkg-config --libs" ${ZOR_PKG_CONFIG} --libs zor)
  string(STRIP "${run_output}" libs)
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  run("compile with zor.pc" ${ZOR_C_COMPILER} -std=c11 -Wall -Wextra -Werror ${cflags}
      ${ZOR_CONSUMER_DIR}/consumer.c -o ${tmp}/pc_consumer ${libs})
  run("run the pkg-config consumer" ${tmp}/pc_consumer)
  message(STATUS "pkg-config consumer: ${run_output}")
else()
  message(STATUS "pkg-config not found: zor.pc compile check skipped")
endif()

file(REMOVE_RECURSE "${tmp}")
