# Tests of the lcu area: corvane_test(NAME [extra sources]).
corvane_test(lcu_test fakes/fake_lcu.cc fakes/test_server.cc)
corvane_test(recorder_test fakes/fake_lcu.cc fakes/test_server.cc)
