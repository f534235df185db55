#ifndef KIVO_TOOLS_TESTS_ERROR_OF_H
#define KIVO_TOOLS_TESTS_ERROR_OF_H

#include <string>

namespace kivo::tools::tests {

// What `f` throws as an `Error`, or "(accepted)" when it returns; compared against the expected
// message, an accepted input fails the comparison with a plain word.
template <class Error, class F> std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(accepted)";
}

} // namespace kivo::tools::tests

#endif
