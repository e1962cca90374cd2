# Sources of the sender area: target_sources(corvane_core PRIVATE ...).
