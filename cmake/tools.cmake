# The demo tools (tools/): lcu-sim, a scripted League Client and game, and
# dev-service, a local event service. They serve the demo (scripts/demo.sh)
# and the end-to-end tests; Linux only and never installed with the recorder.

if(NOT WIN32)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../tools ${CMAKE_BINARY_DIR}/tools)
endif()
