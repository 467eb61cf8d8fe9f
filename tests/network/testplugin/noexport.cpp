// A library that is not a plug-in: it loads, but has no QUORVELINIT.
extern "C" __attribute__((visibility("default"))) int QuorvelTestNotAPlugin() {
    return 42;
}
