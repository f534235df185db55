/*
 * Parses JSON text into a value tree, writes it back and compares the result, then checks that
 * malformed or too deeply nested text is refused with JsonError. Numbers stay as their source text
 * throughout, so they come back digit for digit.
 */
#include "json_read.h"

#include "error_of.h"

#include <gtest/gtest.h>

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
    // The first key is a prefix of the second, so looking up id2 shows that whole keys are
    // compared.
    const JsonValue v = ParseJson(R"({"id":"a","id2":7})");
    ASSERT_NE(v.Find("id2"), nullptr);
    EXPECT_EQ(v.Find("id2")->Text, "7");
    EXPECT_EQ(v.Find("nope"), nullptr);
}

TEST(JsonRead, RefusesWhatIsNotJson) {
    // Among the refused texts are trailing commas, leading zeros, half a surrogate pair, a raw
    // newline inside a string and a second value after the first.
    const char* bad[] = {
        "",        "{",         "{\"a\"}",     "{\"a\":}",    "{\"a\":1,}", "[1,]",  "[1 2]", "01",
        "1.",      "-",         "1e",          "+1",          "tru",        "nul",   "'a'",   "\"a",
        "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"", "\"a\nb\"",   "{} {}", "{a:1}", "NaN",
    };
    for (const char* text : bad)
        EXPECT_THROW(ParseJson(text), JsonError) << text;
    // Characters are counted from 1: the x is at index 3 and is reported as character 4.
    EXPECT_EQ(ErrorOf<JsonError>([] { ParseJson("[1,x]"); }), "not a JSON value at character 4");
}

TEST(JsonRead, NestingIsBounded) {
    // The limit is inclusive: exactly JsonMaxDepth nested arrays still parse.
    const std::string ok = std::string(JsonMaxDepth, '[') + std::string(JsonMaxDepth, ']');
    EXPECT_NO_THROW(ParseJson(ok));
    const std::string deep(100000, '['); // would overflow the stack of a naive reader
    EXPECT_THROW(ParseJson(deep), JsonError);
}

} // namespace
