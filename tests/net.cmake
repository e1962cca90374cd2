# Tests of the net area: the HTTP and WebSocket clients against the real test server.
corvane_test(http_test fakes/test_server.cc)
corvane_test(websocket_test fakes/test_server.cc)
