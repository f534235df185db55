// A small JSON reader for one-line requests: the whole grammar (RFC 8259), numbers kept as their
// text so that a value is echoed back exactly as it came, nesting bounded so that hostile input
// cannot exhaust the stack.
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

    // The member named `name`, or nullptr (also when this is not an object).
    const JsonValue* Find(const std::string& name) const;
};

constexpr int JsonMaxDepth = 32;

// Parses one JSON text; whitespace may surround it. Throws JsonError saying what is wrong and
// at which character.
JsonValue ParseJson(const std::string& text);

// The value as compact JSON: numbers as they were written, strings re-escaped.
std::string WriteJson(const JsonValue& v);

} // namespace kivo::tools

#endif
