// Network origin tests: filled in with the network origin.
