# Tests of the sender area: corvane_test(NAME [extra sources]).
