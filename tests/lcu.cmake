# Tests of the lcu area: corvane_test(NAME [extra sources]).
