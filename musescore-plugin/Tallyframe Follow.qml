// Tallyframe Follow: the companion plugin is written by the bridge work.
