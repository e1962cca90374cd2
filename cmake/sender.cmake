# Sources of the sender area: target_sources(corvane_core PRIVATE ...).
target_sources(corvane_core PRIVATE
  src/recorder/sender.cc
  src/recorder/sender_answer.cc
  src/recorder/sender_quote.cc
  src/recorder/spool.cc
)
