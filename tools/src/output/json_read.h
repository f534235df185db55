// A small JSON reader for one-line requests: the whole grammar (RFC 8259) in UTF-8, numbers kept
// as their text so that a value is echoed back exactly as it came, nesting bounded so that
// hostile input cannot exhaust the stack.
//
// Written here rather than taken from a JSON library: the reader has to keep each number's
// text (an id of -0 or 1e400 comes back as it was written, which a reader that converts numbers
// to machine values cannot do), and its messages name the character where the text went wrong,
// as the session's and gateway's error results state them. Objects keep every member in input
// order, duplicates included, so that the caller can refuse a duplicate by name.
#ifndef KIVO_TOOLS_JSON_READ_H
#define KIVO_TOOLS_JSON_READ_H

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kivo::tools {

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind Type = Kind::Null;
    bool Bool = false;
    std::string Text; // a number as written, or a string's decoded UTF-8
    std::vector<JsonValue> Items;
    std::vector<std::pair<std::string, JsonValue>> Members; // in input order

    // The first member named `name`, or nullptr (also when this is not an object).
    const JsonValue* Find(const std::string& name) const;
};

constexpr int JsonMaxDepth = 32;

// Parses one JSON text; whitespace may surround it. Throws JsonError saying what is wrong and
// at which character (counted in bytes, from 1); a string that is not UTF-8 is refused.
JsonValue ParseJson(const std::string& text);

// The value as compact JSON: numbers as they were written, strings re-escaped.
std::string WriteJson(const JsonValue& v);

} // namespace kivo::tools

#endif
