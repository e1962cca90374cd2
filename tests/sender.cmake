# Tests of the sender area: corvane_test(NAME [extra sources]).
corvane_test(spool_test)
corvane_test(sender_test fakes/fake_service.cc fakes/test_server.cc)
