# Sources of the net area: target_sources(corvane_core PRIVATE ...).
