// Gives the precompiled-header target of the test suites something to compile.
