# The built program end to end against the fake League Client and service.
corvane_test(program_e2e_test support/process.cc fakes/fake_lcu.cc fakes/fake_service.cc
             fakes/test_server.cc LOCK live_port_2999)
