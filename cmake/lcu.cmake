# Sources of the lcu area: target_sources(corvane_core PRIVATE ...).
target_sources(corvane_core PRIVATE
  src/recorder/lcu.cc
  src/recorder/recorder.cc
)
