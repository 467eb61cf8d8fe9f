// The font configuration caches that the leak checker looks past: one list for the desktop tests.
#include "tests/desktop/leaksuppressions.cpp"
