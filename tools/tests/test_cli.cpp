/*
 * Checks the command-line helpers: splitting arguments into options and positionals, reading
 * numbers within a range, and laying out the help text. Most refusals are compared by their full
 * message through ErrorOf, which gives "(accepted)" when nothing is thrown, so a wrongly accepted
 * input shows up as a text mismatch.
 */
#include "cli.h"

#include "error_of.h"

#include <gtest/gtest.h>

using namespace kivo::tools;
using kivo::tools::tests::ErrorOf;

namespace {

// The first flag says whether the option takes a value, which is the default, and the second
// whether it may be repeated.
const AcceptedOptions Accepted = {{"to"}, {"address", true, true}, {"json", false}};

TEST(ParseArgs, AcceptsTheUsualForms) {
    // "--json" takes no value, so the "7" behind it is a positional. The bare "--" ends the
    // options and is itself dropped, which makes "--x" a positional too.
    const ParsedArgs p = ParseArgs(
        {"/dev/pts/3", "--to", "-1", "--address=4", "--address", "5", "--json", "7", "--", "--x"},
        Accepted);
    EXPECT_FALSE(p.Help);
    EXPECT_EQ(p.Value("to"), "-1"); // a negative number is a value, not an option
    EXPECT_EQ(p.Options.at("address"), (std::vector<std::string>{"4", "5"}));
    EXPECT_TRUE(p.Has("json"));
    EXPECT_EQ(p.Positionals, (std::vector<std::string>{"/dev/pts/3", "7", "--x"}));
    EXPECT_TRUE(ParseArgs({"--to", "4", "-h"}, Accepted).Help);
    EXPECT_EQ(ParseArgs({"-5"}, Accepted).Positionals, (std::vector<std::string>{"-5"}));
}

TEST(ParseArgs, RejectsBadCommandLines) {
    struct Case {
        std::vector<std::string> Args;
        const char* Message;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--to"}, "--to needs a value"},
        {{"--to", "1", "--to", "2"}, "--to given more than once"},
        {{"--json=1"}, "--json takes no value"},
    };
    // An exception of another type passes through ErrorOf and fails the test as well.
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf<UsageError>([&] { ParseArgs(c.Args, Accepted); }), c.Message);
}

TEST(ParseInteger, ReadsDecimalAndHexWithinRange) {
    EXPECT_EQ(ParseInteger("0", 0, 255, "x"), 0);
    EXPECT_EQ(ParseInteger("255", 0, 255, "x"), 255);
    EXPECT_EQ(ParseInteger("0xFF", 0, 255, "x"), 255);
    EXPECT_EQ(ParseInteger("-1", -1, 16777215, "x"), -1);
    EXPECT_EQ(ParseInteger("+16777215", -1, 16777215, "x"), 16777215);
}

// Text that is no number and a number outside the range get different messages. The last case does
// not fit in 64 bits, yet must be reported as out of range with its digits intact.
TEST(ParseInteger, SaysWhatIsWrong) {
    struct Case {
        const char* Text;
        const char* Message;
    };
    const Case cases[] = {
        {"", "--to: '' is not a number"},
        {"abc", "--to: 'abc' is not a number"},
        {"12abc", "--to: '12abc' is not a number"},
        {"1.5", "--to: '1.5' is not a number"},
        {"0x", "--to: '0x' is not a number"},
        {"-", "--to: '-' is not a number"},
        {"16777216", "--to: 16777216 is out of range (-1..16777215)"},
        {"-2", "--to: -2 is out of range (-1..16777215)"},
        {"99999999999999999999999", "--to: 99999999999999999999999 is out of range (-1..16777215)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf<UsageError>([&] { ParseInteger(c.Text, -1, 16777215, "--to"); }),
                  c.Message)
            << c.Text;
}

TEST(ParseProbabilityAndSeed, AcceptOnlyTheirRanges) {
    EXPECT_DOUBLE_EQ(ParseProbability("0.25", "--drop"), 0.25);
    EXPECT_DOUBLE_EQ(ParseProbability("1", "--drop"), 1.0);
    EXPECT_DOUBLE_EQ(ParseProbability("1e-3", "--drop"), 0.001);
    EXPECT_THROW(ParseProbability("1.5", "--drop"), UsageError);
    EXPECT_THROW(ParseProbability("-0.1", "--drop"), UsageError);
    // NaN compares false with everything, so a check for "below 0 or above 1" alone would let it
    // through.
    EXPECT_THROW(ParseProbability("nan", "--drop"), UsageError);
    EXPECT_THROW(ParseProbability("0.5x", "--drop"), UsageError);
    EXPECT_EQ(ParseSeed("18446744073709551615", "--seed"), UINT64_MAX);
    EXPECT_EQ(ParseSeed("0x10", "--seed"), 16u);
    // One past the 64-bit maximum must be refused, not wrapped or clamped; likewise -1, which
    // strtoull would turn into the maximum.
    EXPECT_THROW(ParseSeed("18446744073709551616", "--seed"), UsageError);
    EXPECT_THROW(ParseSeed("-1", "--seed"), UsageError);
}

} // namespace

TEST(OptionLines, PutsEachTermsHelpAtTheColumn) {
    const AcceptedOptions options = {
        {"to", true, false, 0, "--to N", "destination\naddress"},          // padded, then indented
        {"require-check", false, false, 0, "--require-check", "one"},      // one space short of it
        {"verbose", false, false, 'v', "-v, --verbose, --loud", "two"},    // past it
        {"rts-on-send", true, false, 0, "--rts-on-send LEVEL", "\nbelow"}, // below the term
        {"key"}, // described on another option's line
    };
    // With the column at 18, "  --to N" is 8 wide and gets 10 spaces, and "  --require-check" is
    // 17 wide and gets one. The verbose term is 23 wide, so its help follows after two spaces on
    // the same line. Help that starts with a newline leaves the term alone on its line, without
    // trailing spaces, and an option without a term adds no line.
    EXPECT_EQ(OptionLines(options, 18), "  --to N          destination\n"
                                        "                  address\n"
                                        "  --require-check one\n"
                                        "  -v, --verbose, --loud  two\n"
                                        "  --rts-on-send LEVEL\n"
                                        "                  below\n");
}
