# Benchmarks and fuzz targets. Both are off by default; scripts/bench.sh and
# scripts/fuzz.sh configure build folders of their own with them switched on.
#
#   CORVANE_BUILD_BENCH  corvane_bench (Google Benchmark), best in a Release build,
#                        and corvane_e2e_bench with its floors (bench/e2e/)
#   CORVANE_FUZZ         one libFuzzer executable per target (clang only); use it
#                        together with CORVANE_SANITIZE so that ASan and UBSan
#                        reports end the run as crashes
#
option(CORVANE_BUILD_BENCH "Build the benchmarks (Google Benchmark)" OFF)
option(CORVANE_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(CORVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(corvane_bench
    bench/corvane_bench.cc
    bench/spool_bench.cc
    bench/documents.cc
    bench/targets.cc
  )
  target_link_libraries(corvane_bench PRIVATE corvane_recorder benchmark::benchmark)
  target_include_directories(corvane_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  set_target_properties(corvane_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  # The end-to-end bench: the built recorder against lcu-sim and dev-service
  # (so Linux only), and the floors it is measured against: tls_floor (memory),
  # recv_floor (receiving the client's stream) and job_floor (the whole job),
  # the last two C and OpenSSL only.
  if(NOT WIN32)
    add_executable(tls_floor bench/e2e/tls_floor.cc)
    target_link_libraries(tls_floor PRIVATE OpenSSL::SSL OpenSSL::Crypto)
    add_executable(recv_floor bench/e2e/recv_floor.cc)
    target_link_libraries(recv_floor PRIVATE OpenSSL::SSL OpenSSL::Crypto)
    add_executable(job_floor bench/e2e/job_floor.cc)
    target_link_libraries(job_floor PRIVATE OpenSSL::SSL OpenSSL::Crypto)
    add_executable(corvane_e2e_bench bench/e2e/e2e_bench.cc tests/support/process.cc)
    target_link_libraries(corvane_e2e_bench PRIVATE corvane_tools_common corvane_tools_server)
    target_compile_definitions(corvane_e2e_bench PRIVATE
      CORVANE_RECORDER_BIN="$<TARGET_FILE:corvane-recorder>"
      CORVANE_LCU_SIM_BIN="$<TARGET_FILE:lcu-sim>"
      CORVANE_DEV_SERVICE_BIN="$<TARGET_FILE:dev-service>"
      CORVANE_TLS_FLOOR_BIN="$<TARGET_FILE:tls_floor>"
      CORVANE_RECV_FLOOR_BIN="$<TARGET_FILE:recv_floor>"
      CORVANE_JOB_FLOOR_BIN="$<TARGET_FILE:job_floor>"
      CORVANE_NODE_PIPELINE="${PROJECT_SOURCE_DIR}/bench/e2e/node_pipeline.js"
      CORVANE_NODE_MODULES="${CMAKE_BINARY_DIR}/node/node_modules"
      CORVANE_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/tools/lcu-sim/scenarios")
    add_dependencies(corvane_e2e_bench corvane-recorder lcu-sim dev-service tls_floor recv_floor
      job_floor)
    set_target_properties(tls_floor recv_floor job_floor corvane_e2e_bench PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endif()

if(CORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CORVANE_FUZZ needs clang (libFuzzer); configure with CXX=clang++-14")
  endif()
  # Coverage feedback from the library under test, not only from the harness.
  target_compile_options(corvane_core PRIVATE -fsanitize=fuzzer-no-link)
  target_compile_options(corvane_recorder PRIVATE -fsanitize=fuzzer-no-link)
  # The WebSocket upgrade's answer is fuzzed (websocket_upgrade), so its
  # reader gives coverage too (the frame reader is in the core). No target
  # reaches the HTTP client or the WebSocket's socket, and the shared network
  # helpers only set connections up; unoptimised they build several times
  # faster, which is most of a short fuzz run on a small CI machine.
  # (Paths in full: a relative one would be taken from this folder, not src.)
  set(posix_src ${PROJECT_SOURCE_DIR}/src/platform/posix)
  set_source_files_properties(${posix_src}/ws_upgrade.cc
    DIRECTORY ${PROJECT_SOURCE_DIR}/src
    PROPERTIES COMPILE_OPTIONS "-fsanitize=fuzzer-no-link")
  set_source_files_properties(${posix_src}/http_posix.cc ${posix_src}/net_posix.cc
    ${posix_src}/websocket_posix.cc
    DIRECTORY ${PROJECT_SOURCE_DIR}/src
    PROPERTIES COMPILE_OPTIONS "-O0")

  # The targets, each one name: fuzz/fuzz_main.cc calls corvane::fuzz::<Name>.
  set(CORVANE_FUZZ_TARGETS
    decode:FuzzDecode
    parse_message:FuzzParseMessage
    parse_lockfile:FuzzParseLockfile
    read_spool:FuzzReadSpool
    load_settings:FuzzLoadSettings
    handle_response:FuzzHandleResponse
    tracker:FuzzTracker
    websocket_frames:FuzzWebSocketFrames
    websocket_upgrade:FuzzWebSocketUpgrade
  )
  # The targets' code, compiled once for all of them.
  add_library(corvane_fuzz_targets STATIC fuzz/targets.cc)
  target_compile_options(corvane_fuzz_targets PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(corvane_fuzz_targets PUBLIC corvane_recorder)
  target_include_directories(corvane_fuzz_targets PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  foreach(entry ${CORVANE_FUZZ_TARGETS})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 fn)
    add_executable(fuzz_${name} fuzz/fuzz_main.cc)
    target_compile_definitions(fuzz_${name} PRIVATE CORVANE_FUZZ_ENTRY=${fn})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE corvane_fuzz_targets)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endforeach()
  add_custom_target(corvane_fuzz)
  foreach(entry ${CORVANE_FUZZ_TARGETS})
    string(REGEX REPLACE ":.*" "" name ${entry})
    add_dependencies(corvane_fuzz fuzz_${name})
  endforeach()
endif()
