# The demo tools end to end: the built recorder against lcu-sim and
# dev-service, each tool's own interface, and scripts/demo.sh interrupted. These tests start simulators
# that serve the game's live data on 127.0.0.1:2999 (as does the program's
# end-to-end test), so none of them runs beside another such test.
if(TARGET lcu-sim AND TARGET dev-service)
  corvane_test(tools_e2e_test support/process.cc LOCK live_port_2999)
  target_link_libraries(tools_e2e_test PRIVATE corvane_tools_common)
  add_dependencies(tools_e2e_test lcu-sim dev-service)
  target_compile_definitions(tools_e2e_test PRIVATE
    CORVANE_LCU_SIM_BIN="$<TARGET_FILE:lcu-sim>"
    CORVANE_DEV_SERVICE_BIN="$<TARGET_FILE:dev-service>"
    CORVANE_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/tools/lcu-sim/scenarios"
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
