// The floor of the receive benchmarks: an exported function that does nothing, in a shared
// library of its own, so that a host calls it through the PLT exactly as it calls RXByteIn.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) void KivoBenchEmptyCall(int32_t) {}
