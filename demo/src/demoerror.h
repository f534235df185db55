// The failure of an operation of the demo program: a numeric code and a description, as the
// start-up error handling shows them.
#ifndef KIVO_DEMO_DEMOERROR_H
#define KIVO_DEMO_DEMOERROR_H

#include <QString>

namespace kivo::demo {

struct DemoError {
    int code;
    QString description;
    // The device exists but another program holds it (a DeviceUnavailable failure).
    bool busy = false;
};

// The codes the program tells apart or shows.
namespace ErrorCode {
constexpr int FileNotFound = 53;          // the library file could not be loaded
constexpr int DeviceIOError = 57;         // the port failed for another reason
constexpr int DeviceUnavailable = 68;     // the port does not exist, is busy or is not permitted
constexpr int InvalidPropertyValue = 380; // a port setting was rejected
constexpr int FunctionNotFound = 453;     // the library lacks an entry point
} // namespace ErrorCode

} // namespace kivo::demo

#endif
