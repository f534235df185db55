/*
 * Checks the conversion between bytes and hex text in both directions. Formatting gives one fixed
 * style, while parsing accepts several and reports the piece of text it could not use.
 */
#include "hex.h"

#include <gtest/gtest.h>

using namespace kivo::tools;

namespace {

TEST(Hex, FormatsUpperCasePairs) {
    EXPECT_EQ(ToHex({0x54, 0x51, 0x41, 0x0a, 0xff}), "54 51 41 0A FF");
    EXPECT_EQ(ToHex(std::vector<uint8_t>{}), "");
}

TEST(Hex, ParsesCaptureStyles) {
    const std::vector<uint8_t> expected = {0x54, 0x51, 0x41, 0x04, 0x01, 0x00, 0x48, 0xBA};
    // All forms describe the same eight bytes. Digits may run together or be split by blanks,
    // commas, colons, dashes or line ends, 0x is optional, case does not matter, and # hides the
    // rest of its line.
    const char* forms[] = {
        "54 51 41 04 01 00 48 BA",
        "5451410401 0048ba\n",
        "0x54,0x51,0x41,0x04,0x01,0x00,0x48,0xBA",
        "54:51:41:04-01-00\t48 BA # the Send button's packet\n",
        "# header\n54514104\r\n010048BA",
    };
    for (const char* f : forms) {
        std::string error;
        const auto bytes = ParseHex(f, &error);
        // Stops before the result is dereferenced if parsing failed.
        ASSERT_TRUE(bytes) << f << ": " << error;
        EXPECT_EQ(*bytes, expected) << f;
    }
}

TEST(Hex, RejectsWhatIsNotHex) {
    struct Case {
        const char* Text;
        const char* Message;
    };
    // The message quotes the whole offending piece, not just one character. A bare 0x is refused
    // too, since no digit pair follows the prefix.
    const Case cases[] = {
        {"54 zz", "'zz' is not hex"},
        {"54 5", "'5' is not a whole number of hex byte pairs"},
        {"545", "'545' is not a whole number of hex byte pairs"},
        {"0x", "'0x' is not a whole number of hex byte pairs"},
        {"54 G1", "'G1' is not hex"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseHex(c.Text, &error)) << c.Text;
        EXPECT_EQ(error, c.Message);
    }
}

} // namespace
