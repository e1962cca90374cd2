# The demo tools end to end: the built recorder against lcu-sim and
# dev-service, each tool's own interface, and scripts/demo.sh interrupted.
if(TARGET lcu-sim AND TARGET dev-service)
  corvane_test(tools/tools_e2e_test PORTS live_port_2999)
  target_link_libraries(tools_e2e_test PRIVATE corvane_tools_common)
  add_dependencies(tools_e2e_test lcu-sim dev-service)
  target_compile_definitions(tools_e2e_test PRIVATE
    CORVANE_LCU_SIM_BIN="$<TARGET_FILE:lcu-sim>"
    CORVANE_DEV_SERVICE_BIN="$<TARGET_FILE:dev-service>"
    CORVANE_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/tools/lcu-sim/scenarios"
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()

# The end-to-end bench's short run (built with CORVANE_BUILD_BENCH). It plays
# no game, so it leaves 127.0.0.1:2999 alone.
if(TARGET corvane_e2e_bench)
  corvane_test(tools/bench_e2e_smoke_test)
  add_dependencies(bench_e2e_smoke_test corvane_e2e_bench)
  target_compile_definitions(bench_e2e_smoke_test PRIVATE
    CORVANE_E2E_BENCH_BIN="$<TARGET_FILE:corvane_e2e_bench>")
endif()
