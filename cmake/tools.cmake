# The demo tools (tools/): lcu-sim, a scripted League Client and game, and
# dev-service, a local event service. They serve the demo (scripts/demo.sh)
# and the end-to-end tests; Linux only and never installed with the recorder.
#
# May be included more than once (from the areas list and from the end of the
# top-level file); the first inclusion counts.
include_guard(GLOBAL)

if(NOT WIN32)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../tools ${CMAKE_BINARY_DIR}/tools)
endif()
