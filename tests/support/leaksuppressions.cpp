// Libraries that keep what they read for the life of the process and never free it: font
// configuration (its caches, in every program that shows windows) and ALSA (the configuration it
// reads at the first open, in the programs that play sounds). The leak checker of the test build
// is told to look past them. Linked into the test programs that need it, as an object library.
// (Exported: the sanitizer runtime looks the hook up by name.)
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libasound.so\n";
}
