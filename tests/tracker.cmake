# Tests of the tracker area: corvane_test(NAME [extra sources]).
