# The chaos soak (tests/soak/): corvane_soak runs the built recorder against
# lcu-sim and dev-service with random faults and SIGKILLs, from a seed. It is
# run by scripts/soak.sh, not by ctest; ctest runs the oracle's own test.
if(TARGET lcu-sim AND TARGET dev-service)
  add_library(corvane_soak_lib STATIC
    ${CMAKE_CURRENT_LIST_DIR}/oracle.cc
    ${CMAKE_CURRENT_LIST_DIR}/scenario_gen.cc
  )
  target_include_directories(corvane_soak_lib PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(corvane_soak_lib PUBLIC corvane_tools_common)

  add_executable(corvane_soak ${CMAKE_CURRENT_LIST_DIR}/soak_main.cc
                 ${PROJECT_SOURCE_DIR}/tests/support/process.cc
                 ${PROJECT_SOURCE_DIR}/tools/dev-service/envelope.cc)
  target_link_libraries(corvane_soak PRIVATE corvane_soak_lib)
  target_include_directories(corvane_soak PRIVATE ${PROJECT_SOURCE_DIR}/tools)
  target_compile_definitions(corvane_soak PRIVATE
    CORVANE_RECORDER_BIN="$<TARGET_FILE:corvane-recorder>"
    CORVANE_LCU_SIM_BIN="$<TARGET_FILE:lcu-sim>"
    CORVANE_DEV_SERVICE_BIN="$<TARGET_FILE:dev-service>")
  add_dependencies(corvane_soak corvane-recorder lcu-sim dev-service)
  set_target_properties(corvane_soak PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  add_executable(soak_oracle_test ${CMAKE_CURRENT_LIST_DIR}/oracle_test.cc)
  target_link_libraries(soak_oracle_test PRIVATE corvane_soak_lib GTest::gtest GTest::gtest_main)
  gtest_discover_tests(soak_oracle_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
