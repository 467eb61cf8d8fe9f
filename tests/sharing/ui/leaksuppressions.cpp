// Font configuration keeps its caches for the life of the process and never frees them; the
// leak checker of the test build is told to look past them. Only this test program carries this.
// (Exported: the sanitizer runtime looks the hook up by name.)
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
