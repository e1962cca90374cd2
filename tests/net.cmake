# Tests of the net area: corvane_test(NAME [extra sources]).
