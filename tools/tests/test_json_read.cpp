/*
 * Checks ParseJson from three sides: values written back with WriteJson, texts that must end in a
 * JsonError, and random texts on which its verdict must match that of nlohmann::json. A parsed
 * JsonValue keeps numbers as their source text and strings decoded to UTF-8, which is why the
 * expected outputs can be compared byte for byte. Error messages give a position that counts from
 * 1.
 */
#include "json_read.h"

#include "error_of.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

using namespace kivo::tools;
using kivo::tools::tests::ErrorOf;

namespace {

TEST(JsonRead, ValuesComeBackAsWritten) {
    struct Case {
        const char* In;
        const char* Out;
    } cases[] = {
        {R"({"to":4,"cmd":1,"data":[128],"wait":500})",
         R"({"to":4,"cmd":1,"data":[128],"wait":500})"},
        {" { \"a\" : [ 1 , -2.5e+3 , 0 ] , \"b\" : null } \n", R"({"a":[1,-2.5e+3,0],"b":null})"},
        {R"("x\"\\\/\b\f\n\r\t")", R"("x\"\\/\u0008\u000c\n\r\t")"},
        {R"("\u00e9\u20ac\ud83d\ude00")", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {R"("\u0001")", R"("\u0001")"},
        {"[true,false,{},[]]", "[true,false,{},[]]"},
        {"12345678901234567890123", "12345678901234567890123"}, // kept as text, not rounded
    };
    for (const Case& c : cases)
        EXPECT_EQ(WriteJson(ParseJson(c.In)), c.Out) << c.In;
    // One key is the beginning of the other, so Find must compare whole names; a missing key gives
    // a null pointer, not an exception.
    const JsonValue v = ParseJson(R"({"id":"a","id2":7})");
    ASSERT_NE(v.Find("id2"), nullptr);
    EXPECT_EQ(v.Find("id2")->Text, "7");
    EXPECT_EQ(v.Find("nope"), nullptr);
}

TEST(JsonRead, RefusesWhatIsNotJson) {
    // Besides broken structure the list holds what lenient readers let pass: trailing commas,
    // leading zeros, single quotes, bare keys, NaN, a raw newline in a string, half a surrogate
    // pair and a second value after the first.
    const char* bad[] = {
        "",        "{",         "{\"a\"}",     "{\"a\":}",    "{\"a\":1,}", "[1,]",  "[1 2]", "01",
        "1.",      "-",         "1e",          "+1",          "tru",        "nul",   "'a'",   "\"a",
        "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"", "\"a\nb\"",   "{} {}", "{a:1}", "NaN",
    };
    for (const char* text : bad)
        EXPECT_THROW(ParseJson(text), JsonError) << text;
    // The x is the fourth character of [1,x].
    EXPECT_EQ(ErrorOf<JsonError>([] { ParseJson("[1,x]"); }), "not a JSON value at character 4");
}

TEST(JsonRead, NestingIsBounded) {
    // The limit is inclusive: exactly JsonMaxDepth open arrays are still accepted.
    const std::string ok = std::string(JsonMaxDepth, '[') + std::string(JsonMaxDepth, ']');
    EXPECT_NO_THROW(ParseJson(ok));
    const std::string deep(100000, '['); // would overflow the stack of a naive reader
    EXPECT_THROW(ParseJson(deep), JsonError);
}

// JSON text is UTF-8: a string holding anything else is refused where it goes wrong, and
// well-formed characters of every length are read as they are.
TEST(JsonRead, StringsMustBeUtf8) {
    // The cases cover stray bytes, characters cut short by the quote or a letter, overlong forms,
    // a surrogate and a value above U+10FFFF. The last one shows that object keys are checked like
    // values.
    const char* bad[] = {
        "\"\xFF\"",         "\"\x80\"",         "\"\xC3\"",         "\"\xC3z\"",
        "\"\xC0\xAF\"",     "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
        "\"\xF0\x9F\x98\"", "{\"\xFE\":1}",
    };
    for (const char* text : bad)
        EXPECT_THROW(ParseJson(text), JsonError) << ::testing::PrintToString(text);
    // The position is that of the bad byte, not of the string's start: [, the quote, a and b come
    // before it.
    EXPECT_EQ(ErrorOf<JsonError>([] { ParseJson("[\"ab\xFF\"]"); }),
              "invalid UTF-8 in a string at character 5");
    const std::string good = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
    EXPECT_EQ(ParseJson("\"" + good + "\"").Text, good);
}

// Checked against an independent reader on seeded random texts built from JSON's tokens and
// near misses: both accept the same texts.
TEST(JsonRead, AcceptsWhatAnotherReaderAccepts) {
    // A fixed seed makes mt19937 give the same texts on every run, so a reported round can be
    // repeated.
    const unsigned seed = 8259;
    std::mt19937 rng(seed);
    // Tokens are joined without separators, so neighbours can merge: a lone quote, 1 and another
    // lone quote become the string "1".
    const char* tokens[] = {"{",
                            "}",
                            "[",
                            "]",
                            ",",
                            ":",
                            " ",
                            "\"a\"",
                            "\"\"",
                            "\"\\u00e9\"",
                            "\"\\ud83d\\ude00\"",
                            "\"\\ud800\"",
                            "\"\\x\"",
                            "\"\xC3\xA9\"",
                            "\"\xFF\"",
                            "\"\x01\"",
                            "1",
                            "-0",
                            "0.5",
                            "1e5",
                            "01",
                            "1.",
                            "-",
                            "true",
                            "null",
                            "nul",
                            "\"",
                            "\\",
                            "\t",
                            "\"\\n\"",
                            "\xC3"};
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // One to eight tokens; an empty text never comes up here.
        for (size_t n = 1 + rng() % 8; n > 0; --n)
            text += tokens[rng() % (sizeof tokens / sizeof *tokens)];
        bool ours = true;
        try {
            ParseJson(text);
        } catch (const JsonError&) {
            ours = false;
        }
        bool theirs = true;
        try {
            const nlohmann::json parsed = nlohmann::json::parse(text);
            (void)parsed;
        } catch (const nlohmann::json::out_of_range& e) {
            // A number beyond a double's range (1e501), which this reader keeps as its text:
            // the other reader converts numbers and stops there, so it tells nothing of the rest.
            ASSERT_EQ(e.id, 406) << e.what();
            // The round is dropped, since there is no verdict to compare with.
            continue;
        } catch (const nlohmann::json::exception&) {
            // out_of_range derives from this exception type, so its handler has to stand first;
            // otherwise a number that is merely too large would count as refused.
            theirs = false;
        }
        ASSERT_EQ(ours, theirs) << "seed " << seed << " round " << round << ": "
                                << ::testing::PrintToString(text);
    }
}

} // namespace
