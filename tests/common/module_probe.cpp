// A function to look up by address from a library loaded at run time.
extern "C" __attribute__((visibility("default"))) int ZemtaModuleProbe() {
    return 7;
}
