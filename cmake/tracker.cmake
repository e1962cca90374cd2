# Sources of the tracker area: target_sources(corvane_core PRIVATE ...).
