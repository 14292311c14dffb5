# cmake -P script: installs the build tree into a fresh temporary prefix,
# checks the installed layout, then builds and runs programs against it:
# through find_package (this directory's project: the consumer and the C and
# C++ clash programs, each with the static and the shared library) and
# through zor.pc (the consumer and the known-answer harness shape, each with
# the shared and the static library). Removes only the temporary directory
# it made.
#
# Input: ZOR_BUILD_DIR, ZOR_CONSUMER_DIR, ZOR_GENERATOR, ZOR_C_COMPILER,
# ZOR_CXX_COMPILER, ZOR_LIBDIR, ZOR_BINDIR, ZOR_INCLUDEDIR, ZOR_MANDIR,
# ZOR_PKG_CONFIG, ZOR_READELF.
foreach(v ZOR_BUILD_DIR ZOR_CONSUMER_DIR ZOR_GENERATOR ZOR_C_COMPILER ZOR_CXX_COMPILER
          ZOR_LIBDIR ZOR_BINDIR ZOR_INCLUDEDIR ZOR_MANDIR ZOR_READELF)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "install_check: ${v} is not set")
  endif()
endforeach()
if(NOT ZOR_PKG_CONFIG)
  message(FATAL_ERROR "install_check: pkg-config is missing (scripts/deps.sh installs it)")
endif()

execute_process(COMMAND mktemp -d /tmp/zor-install-XXXXXX OUTPUT_VARIABLE tmp
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${tmp}")
  message(FATAL_ERROR "install_check: mktemp -d failed")
endif()
set(prefix ${tmp}/prefix)
set(libdir ${prefix}/${ZOR_LIBDIR})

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

# run_linked(<program> <static|shared> <expected output regex>): runs a built
# program with the installed libdir on the loader path and checks both its
# output and that it depends on libzor.so.2 exactly when linked shared.
function(run_linked program kind expect)
  run("readelf ${program}" ${ZOR_READELF} -d ${program})
  string(FIND "${run_output}" "[libzor.so.2]" needed)
  if(kind STREQUAL "shared" AND needed EQUAL -1)
    fail("${program} does not load libzor.so.2")
  elseif(kind STREQUAL "static" AND NOT needed EQUAL -1)
    fail("${program} loads libzor.so.2 but should hold the static library")
  endif()
  run("run ${program}" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${program})
  if(NOT run_output MATCHES "${expect}")
    fail("unexpected output of ${program}: ${run_output}")
  endif()
  message(STATUS "${kind}: ${run_output}")
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${ZOR_BUILD_DIR} --prefix ${prefix})

set(expected
    ${ZOR_BINDIR}/zor-genkey ${ZOR_BINDIR}/zor-sign ${ZOR_BINDIR}/zor-verify ${ZOR_BINDIR}/zor-kat
    ${ZOR_BINDIR}/zor-fingerprint ${ZOR_LIBDIR}/libzor.a ${ZOR_LIBDIR}/libzor.so ${ZOR_LIBDIR}/libzor.so.2
    ${ZOR_LIBDIR}/cmake/zor/zorConfig.cmake ${ZOR_LIBDIR}/cmake/zor/zorConfigVersion.cmake
    ${ZOR_LIBDIR}/cmake/zor/zorTargets.cmake ${ZOR_LIBDIR}/pkgconfig/zor.pc
    ${ZOR_MANDIR}/man1/zor-genkey.1 ${ZOR_MANDIR}/man1/zor-sign.1 ${ZOR_MANDIR}/man1/zor-verify.1
    ${ZOR_MANDIR}/man1/zor-kat.1 ${ZOR_MANDIR}/man1/zor-fingerprint.1)
foreach(f ${expected})
  if(NOT EXISTS ${prefix}/${f})
    fail("${f} was not installed")
  endif()
endforeach()
# The licence goes with the documentation and is named in the package.
file(GLOB_RECURSE licence ${prefix}/*/doc/zor/LICENSE)
file(READ ${prefix}/${ZOR_LIBDIR}/cmake/zor/zorConfig.cmake config)
if(NOT licence OR NOT config MATCHES "set\\(zor_LICENSE \"MIT\"\\)")
  fail("the MIT licence is not installed or not named in zorConfig.cmake")
endif()

# Only the public headers are installed, and each finds what it includes
# beside it.
file(GLOB headers RELATIVE ${prefix}/${ZOR_INCLUDEDIR} ${prefix}/${ZOR_INCLUDEDIR}/*
     ${prefix}/${ZOR_INCLUDEDIR}/zor/*)
if(NOT headers STREQUAL "zor;zor/api.h;zor/rng.h")
  fail("installed headers are '${headers}', expected zor/api.h and zor/rng.h")
endif()
foreach(h ${headers})
  if(IS_DIRECTORY ${prefix}/${ZOR_INCLUDEDIR}/${h})
    continue()
  endif()
  file(STRINGS ${prefix}/${ZOR_INCLUDEDIR}/${h} includes REGEX "^#include \"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" inc "${line}")
    if(NOT EXISTS ${prefix}/${ZOR_INCLUDEDIR}/zor/${inc})
      fail("${h} includes ${inc}, which is not installed")
    endif()
  endforeach()
endforeach()

# find_package: zor::zor and zor::zor_shared.
run("configure the consumer" ${CMAKE_COMMAND} -S ${ZOR_CONSUMER_DIR} -B ${tmp}/build
    -G ${ZOR_GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${ZOR_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${ZOR_CXX_COMPILER})
run("build the consumer" ${CMAKE_COMMAND} --build ${tmp}/build)
set(consumer_line "ZOR\\(2\\^448,D513,V28,A32,K2\\) sk 94757 pk 5903405 sig 83 signed and verified")
foreach(kind static shared)
  run_linked(${tmp}/build/zor_consumer_c_${kind} ${kind} "${consumer_line}")
  run_linked(${tmp}/build/zor_clash_c_${kind} ${kind} "signed and verified beside its own names")
  run_linked(${tmp}/build/zor_clash_cpp_${kind} ${kind} "signed and verified beside its own names")
  run_linked(${tmp}/build/zor_sodium_first_${kind} ${kind} "signed and verified beside libsodium")
endforeach()

# A project with only C enabled: zor::zor must bring the C++ runtime and
# the rest of what the static library needs.
run("configure the C-only consumer" ${CMAKE_COMMAND} -S ${ZOR_CONSUMER_DIR}/c_only
    -B ${tmp}/build-c -G ${ZOR_GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${ZOR_C_COMPILER})
run("build the C-only consumer" ${CMAKE_COMMAND} --build ${tmp}/build-c)
file(STRINGS ${prefix}/${ZOR_INCLUDEDIR}/zor/api.h version_line REGEX "^#define ZOR_VERSION ")
string(REGEX REPLACE "^#define ZOR_VERSION \"([^\"]*)\".*" "\\1" header_version "${version_line}")
foreach(kind static shared)
  run_linked(${tmp}/build-c/zor_c_only_${kind} ${kind}
             "zor_c_only: zor ${header_version}, streamed = detached = crypto_sign, verified")
endforeach()

# zor.pc: -I<prefix>/include for <zor/...>; -lzor alone for the shared
# library; for a static link everything it needs, with -lzor taken as
# -l:libzor.a since the shared library sits beside it.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
# The prefix in zor.pc is relative to the file, so paths are compared with
# their ".." resolved.
function(expect_path_flags what flags flag dir rest)
  if(NOT flags MATCHES "^${flag}([^ ]+)${rest}$")
    fail("${what} gives '${flags}', expected ${flag}${dir}${rest}")
  endif()
  file(REAL_PATH "${CMAKE_MATCH_1}" got)
  file(REAL_PATH "${dir}" want)
  if(NOT got STREQUAL want)
    fail("${what} names ${got}, expected ${want}")
  endif()
endfunction()
run("pkg-config --modversion" ${ZOR_PKG_CONFIG} --modversion zor)
string(STRIP "${run_output}" pc_version)
if(NOT pc_version STREQUAL header_version)
  fail("zor.pc has version ${pc_version}, <zor/api.h> ${header_version}")
endif()
run("pkg-config --cflags" ${ZOR_PKG_CONFIG} --cflags zor)
string(STRIP "${run_output}" cflags)
expect_path_flags("pkg-config --cflags zor" "${cflags}" "-I" "${prefix}/${ZOR_INCLUDEDIR}" "")
run("pkg-config --libs" ${ZOR_PKG_CONFIG} --libs zor)
string(STRIP "${run_output}" libs_shared)
expect_path_flags("pkg-config --libs zor" "${libs_shared}" "-L" "${libdir}" " -lzor")
run("pkg-config --static --libs" ${ZOR_PKG_CONFIG} --static --libs zor)
string(STRIP "${run_output}" libs_static)
string(REPLACE "-lzor" "-l:libzor.a" libs_static "${libs_static}")
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs_shared UNIX_COMMAND "${libs_shared}")
separate_arguments(libs_static UNIX_COMMAND "${libs_static}")

foreach(kind shared static)
  set(out ${tmp}/pc_consumer_${kind})
  run("compile the consumer with zor.pc (${kind})" ${ZOR_C_COMPILER} -std=c11 -Wall -Wextra
      -Werror ${cflags} ${ZOR_CONSUMER_DIR}/consumer.c -o ${out} ${libs_${kind}})
  run_linked(${out} ${kind} "${consumer_line}")
  # The harness shape includes "rng.h" and "api.h" from the include folder.
  set(out ${tmp}/kat_shape_${kind})
  run("compile the harness shape (${kind})" ${ZOR_C_COMPILER} -std=c11 -Wall -Wextra -Werror
      -I${prefix}/${ZOR_INCLUDEDIR}/zor ${ZOR_CONSUMER_DIR}/kat_shape.c -o ${out}
      ${libs_${kind}})
  run_linked(${out} ${kind} "kat_shape: ZOR\\(2\\^448,D513,V28,A32,K2\\) smlen 116")
endforeach()

file(REMOVE_RECURSE "${tmp}")
