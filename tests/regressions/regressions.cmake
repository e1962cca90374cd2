# The fuzz targets' seed corpora and every input
# a fuzz run found (tests/regressions/inputs/TARGET/), replayed through the
# targets' checks in the ordinary and the sanitizer builds.
add_executable(fuzz_regression_test ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_test.cc
               ${PROJECT_SOURCE_DIR}/fuzz/targets.cc)
target_link_libraries(fuzz_regression_test PRIVATE corvane_app corvane_raw_ws_peer GTest::gtest
                      GTest::gmock GTest::gtest_main)
target_include_directories(fuzz_regression_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR})
target_compile_definitions(fuzz_regression_test PRIVATE CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(fuzz_regression_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
