#include "cli.h"
#include "metrics.h"

#include "error_of.h"

#include <gtest/gtest.h>

using namespace kivo::tools;
using kivo::tools::tests::ErrorOf;

namespace {

TEST(MetricsAddress, BarePortIsLoopbackAndOtherAddressesAreKept) {
    const struct {
        const char* Text;
        const char* Bound;
    } cases[] = {
        {"9105", "127.0.0.1:9105"},       {"0", "127.0.0.1:0"},
        {"0.0.0.0:9105", "0.0.0.0:9105"}, {"192.168.1.20:80", "192.168.1.20:80"},
        {"[::1]:9105", "[::1]:9105"},     {"localhost:9105", "localhost:9105"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MetricsAddress(c.Text), c.Bound) << c.Text;
}

TEST(MetricsAddress, RefusesWhatIsNoAddress) {
    // An IPv6 host needs its brackets, so ::1:80 is refused; 123456 has the form of a bare port
    // but exceeds 65535.
    const char* const cases[] = {
        "",      "http",          "1.2.3.4",    "1.2.3.4:", ":9105",  "::1:80",
        "[]:80", "1.2.3.4:65536", "1.2.3.4:-1", "a b:80",   "a,b:80", "123456"};
    for (const char* text : cases)
        EXPECT_NE(ErrorOf<UsageError>([&] { MetricsAddress(text); }).find("--metrics '"),
                  std::string::npos)
            << text;
}

} // namespace
