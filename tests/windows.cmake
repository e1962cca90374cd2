# Tests of the Windows build.
#
# Cross build (WIN32): GoogleTest from Debian's sources, the core tests that
# need no POSIX, and the Windows platform tests, all run under Wine through
# the toolchain's launcher (tests/windows/wine_run.sh). The platform tests
# talk to the native peer (corvane_win_peer) that scripts/test-windows.sh
# starts, and find its ports in CORVANE_PEER_* variables.
#
# Native build with CORVANE_WINDOWS_PEER: only that peer.
if(NOT WIN32)
  add_executable(corvane_win_peer windows/peer.cc fakes/test_server.cc)
  target_link_libraries(corvane_win_peer PRIVATE corvane_platform)
  target_include_directories(corvane_win_peer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  return()
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own sources are not held to the project's warning flags.
foreach(t gtest gtest_main gmock gmock_main)
  target_compile_options(${t} PRIVATE -w)
endforeach()

# One executable per test file: corvane_win_test(NAME SOURCE [extra sources...]).
# They land beside corvane-recorder.exe, which some of them start.
function(corvane_win_test name source)
  add_executable(${name} ${source} ${ARGN})
  target_link_libraries(${name} PRIVATE corvane_app gtest gmock gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(${name} corvane-recorder)
endfunction()

# A ctest entry that runs `exe` (with `args`) in a process of its own.
function(corvane_win_add_test name exe)
  add_test(NAME ${name} COMMAND ${exe} ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 180)
endfunction()

# The core tests.
foreach(path core/json/value_test core/json/decode_test core/json/convert_test core/json/encode_test
       core/json/quote_test core/text_test core/http_syntax_test core/sender/answers_test
       core/settings_test app/flags_test sync/sync_test core/tracker_test core/live_test
       core/draft_sequence_test core/client/lockfile_test core/client/events_test
       core/sender/rules_test core/sender/spool_lines_test core/sender/machine_test
       core/ws_frames_test platform/port_test app/status_test core/room_address_test
       platform/client_places_test)
  get_filename_component(t ${path} NAME)
  corvane_win_test(${t} ${path}.cc)
  corvane_win_add_test(${t} ${t})
endforeach()

# settings_file_test uses two POSIX calls the C runtime spells differently,
# and MakeTempDir of the POSIX process helper; a shim supplies both. Its
# candidate-order case and run_test's spool path table compare against
# paths written with "/", which the Windows separator does not produce.
corvane_win_test(settings_file_test recorder/settings_file_test.cc windows/posix_shim_windows.cc)
target_compile_options(settings_file_test PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/windows/posix_shim_windows.h)
corvane_win_add_test(settings_file_test settings_file_test)
corvane_win_test(run_test app/run_test.cc support/fault_env.cc)
corvane_win_add_test(run_test run_test)

# The program's icon, which the test has Windows (user32) decode.
corvane_win_test(icon_windows_test app/windows/icon_windows_test.cc)
target_link_libraries(icon_windows_test PRIVATE user32)
corvane_win_add_test(icon_windows_test icon_windows_test)

# The Windows platform layer.
corvane_win_test(unicode_windows_test platform/windows/unicode_windows_test.cc windows/child_process_windows.cc)
target_link_libraries(unicode_windows_test PRIVATE shell32)  # the reference CommandLineToArgvW
corvane_win_add_test(unicode_windows_test unicode_windows_test)
# The program's console events come from a helper that delivers them the
# way Windows does, a thread started in the program at CtrlRoutine.
add_executable(send_console_event_windows windows/send_console_event_windows.cc)
target_include_directories(send_console_event_windows PRIVATE ${PROJECT_SOURCE_DIR}/src)
set_target_properties(send_console_event_windows PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
corvane_win_test(system_windows_test platform/windows/system_windows_test.cc windows/child_process_windows.cc)
add_dependencies(system_windows_test send_console_event_windows)
corvane_win_add_test(system_windows_test system_windows_test)
# The process's error mode, set before main: a program of its own, started
# with the mode Wine gives a new process.
add_executable(error_mode_windows_test platform/windows/error_mode_windows_test.cc)
target_link_libraries(error_mode_windows_test PRIVATE corvane_platform)
set_target_properties(error_mode_windows_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
corvane_win_add_test(error_mode_windows_test error_mode_windows_test)
# The console input mode needs a console, which Wine gives a program started
# from a terminal: this one runs inside script(1)'s pseudo-terminal. Wine
# must stay in the terminal's foreground process group there (a shell that
# forks instead of exec'ing would leave it in the background, where its
# console host stops on reading the terminal), so its own time limit keeps
# the group and the outer one bounds the whole.
corvane_win_test(console_mode_windows_test platform/windows/console_mode_windows_test.cc
                 windows/child_process_windows.cc)
add_dependencies(console_mode_windows_test send_console_event_windows)
add_test(NAME console_mode_windows_test
         COMMAND timeout --kill-after=10 150 script -qec
                 "exec env CORVANE_WINE_FOREGROUND=1 '${CMAKE_CROSSCOMPILING_EMULATOR}' '$<TARGET_FILE:console_mode_windows_test>'"
                 /dev/null)
set_tests_properties(console_mode_windows_test PROPERTIES TIMEOUT 180)
# The lockfile search's drive scan on this system.
corvane_win_test(client_places_windows_test platform/windows/client_places_windows_test.cc)
corvane_win_add_test(client_places_windows_test client_places_windows_test)
corvane_win_test(fs_windows_test platform/windows/fs_windows_test.cc)
corvane_win_add_test(fs_windows_test fs_windows_test)
# The process lookup and the client search, with copies of an idle program
# standing in for the client.
add_executable(idle_child_windows windows/idle_child_windows.cc)
set_target_properties(idle_child_windows PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
corvane_win_test(process_windows_test platform/windows/process_windows_test.cc windows/child_process_windows.cc)
add_dependencies(process_windows_test idle_child_windows)
corvane_win_add_test(process_windows_test process_windows_test)

# Against the native peer. The test CA goes into the prefix's trust store
# first, in its own process; a certificate that must be refused is tried in a
# process of its own too, since Wine shares connections between sessions.
add_executable(trust_test_ca windows/trust_test_ca.cc)
target_link_libraries(trust_test_ca PRIVATE corvane_platform crypt32)
target_include_directories(trust_test_ca PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set_target_properties(trust_test_ca PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
corvane_win_add_test(windows_trust_test_ca trust_test_ca)
set_tests_properties(windows_trust_test_ca PROPERTIES FIXTURES_SETUP windows_trust)

corvane_win_test(http_windows_test platform/windows/http_windows_test.cc)
corvane_win_add_test(http_windows_test http_windows_test --gtest_filter=-*Untrusted*)
corvane_win_add_test(http_windows_untrusted_test http_windows_test --gtest_filter=*Untrusted*)
set_tests_properties(http_windows_test http_windows_untrusted_test PROPERTIES FIXTURES_REQUIRED windows_trust)
corvane_win_test(websocket_windows_test platform/windows/websocket_windows_test.cc)
corvane_win_add_test(websocket_windows_test websocket_windows_test)
