# Sources of the lcu area: target_sources(corvane_core PRIVATE ...).
