// Test stand-in for libexceptq.so without the entry "InstallExceptq".
extern "C" __attribute__((visibility("default"))) int InstallSomethingElse() { return 0; }
