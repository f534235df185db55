// The floors of the receive benchmarks, in a shared library of their own so that a host calls
// them through the PLT exactly as it calls RXByteIn: an exported function that does nothing, and
// one that only stores the byte where a global pointer points and advances it (the plain way for
// a receiver to keep its place between calls).
#include <cstdint>

namespace {
uint8_t buffer[1024];
uint8_t* next = buffer;
} // namespace

extern "C" __attribute__((visibility("default"))) void KivoBenchEmptyCall(int32_t) {}

extern "C" __attribute__((visibility("default"))) int16_t KivoBenchStoreByte(int32_t byte) {
    uint8_t* p = next;
    *p = static_cast<uint8_t>(byte);
    next = p + 1 == buffer + sizeof buffer ? buffer : p + 1;
    return -1;
}
