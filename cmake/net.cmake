# Sources of the net area: the POSIX HTTP and WebSocket clients (Beast + OpenSSL).
if(NOT WIN32)
  target_sources(corvane_core PRIVATE
    src/platform/posix/net_posix.cc
    src/platform/posix/http_posix.cc
    src/platform/posix/websocket_posix.cc
  )
endif()
