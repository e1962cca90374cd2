# Tests of the tracker area.
corvane_test(tracker_test)
corvane_test(live_test)
corvane_test(draft_sequence_test)
