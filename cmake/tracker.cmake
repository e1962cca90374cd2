# Sources of the tracker area: the draft tracker and the live game tracker.
target_sources(corvane_core PRIVATE
  src/recorder/tracker.cc
  src/recorder/live.cc
)
