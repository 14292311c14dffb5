# ThreadSanitizer build only. The library keeps lib/rootfind/ uninstrumented
# (a whole signature there would take minutes), so the root finder's
# pipelined handoff, its shared progress counters and its stop flag are
# race-checked here instead: its sources are compiled again with TSan (per
# field path, as in lib/) and linked ahead of the library into second
# builds of test_rootfind and test_threads, which run only the pipelined
# root findings on the 128-bit kernel and the cancellation cases of worker
# and pipelined threads (suffix _tsan, label tsan). Instrumented, one root
# finding takes over ten seconds: the run is a short one (short_run.h),
# and these start first (COST).
file(GLOB rf_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lib/rootfind/*.cpp)
set(rf_path_sources ${ZOR_PATH_SOURCES})
list(FILTER rf_path_sources INCLUDE REGEX "/rootfind/")
list(REMOVE_ITEM rf_sources ${rf_path_sources})
set(rf_objects "")
foreach(part plain ${ZOR_PATHS})
  set(target zor_rootfind_tsan_${part})
  if(part STREQUAL "plain")
    add_library(${target} OBJECT ${rf_sources})
  else()
    add_library(${target} OBJECT ${rf_path_sources})
    string(TOUPPER ${part} upper)
    target_compile_definitions(${target} PRIVATE ZOR_PATH_${upper}=1)
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include
                                               ${PROJECT_SOURCE_DIR}/lib)
  target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
  # g++ warns that TSan does not model the sleeper handshake's fence; the
  # handoff it checks is the release store and acquire load around it.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  list(APPEND rf_objects $<TARGET_OBJECTS:${target}>)
endforeach()

foreach(run "test_rootfind;Paths/Kernel.PipelinedRootFinderCases/pclmul"
            "test_threads;RootfindCancel.*")
  list(GET run 0 name)
  list(GET run 1 filter)
  add_executable(${name}_tsan ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${rf_objects})
  target_link_libraries(${name}_tsan PRIVATE zor GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name}_tsan PRIVATE ZOR_TOOLS_DIR="$<TARGET_FILE_DIR:zor-verify>"
                                                  ZOR_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  math(EXPR timeout "600 * ${ZOR_TIME_SCALE}")
  gtest_discover_tests(${name}_tsan DISCOVERY_TIMEOUT 60 TEST_SUFFIX _tsan TEST_FILTER ${filter}
                       PROPERTIES ENVIRONMENT_MODIFICATION ZOR_TEST_SHORT=set:1 LABELS tsan COST 1000
                                  TIMEOUT ${timeout})
endforeach()
