# Tests of the quality area: the fuzz targets' seed corpora and every input
# a fuzz run found (tests/regressions/inputs/TARGET/), replayed through the
# targets' checks in the ordinary and the sanitizer builds.
add_executable(fuzz_regression_test regressions/fuzz_regression_test.cc
               ${PROJECT_SOURCE_DIR}/fuzz/targets.cc)
target_link_libraries(fuzz_regression_test PRIVATE corvane_app GTest::gtest GTest::gmock
                      GTest::gtest_main)
target_include_directories(fuzz_regression_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR})
target_compile_definitions(fuzz_regression_test PRIVATE CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(fuzz_regression_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The end-to-end bench's short run (built with CORVANE_BUILD_BENCH). It plays
# no game, so it leaves 127.0.0.1:2999 alone.
if(TARGET corvane_e2e_bench)
  corvane_test(bench_e2e_smoke_test support/process.cc)
  add_dependencies(bench_e2e_smoke_test corvane_e2e_bench)
  target_compile_definitions(bench_e2e_smoke_test PRIVATE
    CORVANE_E2E_BENCH_BIN="$<TARGET_FILE:corvane_e2e_bench>")
endif()

# The chaos soak's driver (run by scripts/soak.sh) and its oracle's test.
include(${CMAKE_CURRENT_SOURCE_DIR}/soak/soak.cmake)
