// ALSA keeps the configuration it reads at the first open for the life of the process and never
// frees it; the leak checker of the test build is told to look past it. Only this test program
// carries this. (Exported: the sanitizer runtime looks the hook up by name.)
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libasound.so\n";
}
