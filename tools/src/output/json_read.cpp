/*
 * Reads JSON text by recursive descent into a tree of JsonValue, and writes such a tree back as
 * text. ParseJson runs a Reader, whose methods share one position in the text: each starts at p_
 * and leaves it just past what it has read. Errors leave through Fail as exceptions, so no partial
 * tree reaches the caller. WriteJson walks the finished tree and needs no Reader.
 */
#include "json_read.h"

#include "json.h"

#include <cstdint>

namespace kivo::tools {

const JsonValue* JsonValue::Find(const std::string& name) const {
    // A linear search in input order, so of several members with the same name the first is found.
    // The pointer refers into Members and holds only as long as that vector is unchanged.
    for (const auto& [key, value] : Members)
        if (key == name) return &value;
    return nullptr;
}

namespace {

class Reader {
  public:
    explicit Reader(const std::string& text) : s_(text) {}

    // Value stops right after the value, so the rest must be whitespace; "1 2" is refused here,
    // and so is "01", of which Number takes only the 0.
    JsonValue Document() {
        JsonValue v = Value(0);
        Space();
        if (p_ != s_.size()) Fail("unexpected text after the value");
        return v;
    }

  private:
    // The position reported is where p_ stands, counted from 1. A caller that has already stepped
    // past the wrong character moves p_ back first.
    [[noreturn]] void Fail(const std::string& what) const {
        throw JsonError(what + " at character " + std::to_string(p_ + 1));
    }
    void Space() {
        while (p_ < s_.size() &&
               (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
            ++p_;
    }
    // Moves on only when the character matches, so callers can try one alternative after another.
    bool Take(char c) {
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    void Word(const char* w) {
        for (; *w != '\0'; ++w)
            if (!Take(*w)) Fail("not a JSON value");
    }

    JsonValue Value(int depth) {
        // The outermost value has depth 0, so depths 0 to 31 are allowed: 32 nested empty arrays
        // pass, but a number inside the innermost one would be at depth 32 and fails. The check
        // comes before any further recursion, which bounds the stack.
        if (depth >= JsonMaxDepth) Fail("nesting deeper than " + std::to_string(JsonMaxDepth));
        Space();
        if (p_ >= s_.size()) Fail("a value is missing");
        JsonValue v;
        switch (s_[p_]) {
        case '{': Object(v, depth); break;
        case '[': Array(v, depth); break;
        case '"':
            v.Type = JsonValue::Kind::String;
            v.Text = String();
            break;
        case 't':
            Word("true");
            v.Type = JsonValue::Kind::Bool;
            v.Bool = true;
            break;
        case 'f':
            Word("false");
            v.Type = JsonValue::Kind::Bool;
            break;
        // A new JsonValue is already Null, so checking the word is enough.
        case 'n': Word("null"); break;
        default: v.Type = JsonValue::Kind::Number; v.Text = Number();
        }
        return v;
    }

    void Object(JsonValue& v, int depth) {
        v.Type = JsonValue::Kind::Object;
        ++p_;
        Space();
        // An empty object can end only here. After a comma the loop insists on a name, so {"a":1,}
        // is refused.
        if (Take('}')) return;
        for (;;) {
            Space();
            if (p_ >= s_.size() || s_[p_] != '"') Fail("a member name in quotes is missing");
            std::string key = String();
            Space();
            if (!Take(':')) Fail("':' is missing");
            // The nested value is complete before the pair is built, and std::move by itself moves
            // nothing, so key is still intact while Value runs.
            v.Members.emplace_back(std::move(key), Value(depth + 1));
            Space();
            if (Take('}')) return;
            if (!Take(',')) Fail("',' or '}' is missing");
        }
    }

    void Array(JsonValue& v, int depth) {
        v.Type = JsonValue::Kind::Array;
        ++p_;
        Space();
        if (Take(']')) return;
        for (;;) {
            // After a comma a value must follow: in [1,] the ']' reaches Number, which refuses it.
            v.Items.push_back(Value(depth + 1));
            Space();
            if (Take(']')) return;
            if (!Take(',')) Fail("',' or ']' is missing");
        }
    }

    bool Digit() const { return p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9'; }

    std::string Number() {
        const size_t start = p_;
        Take('-');
        if (!Digit()) Fail("not a JSON value");
        // A leading 0 stands alone, so further digits are not taken as part of the number.
        if (!Take('0'))
            while (Digit())
                ++p_;
        if (Take('.')) {
            if (!Digit()) Fail("a digit is missing after '.'");
            while (Digit())
                ++p_;
        }
        if (Take('e') || Take('E')) {
            if (!Take('+')) Take('-');
            if (!Digit()) Fail("a digit is missing in the exponent");
            while (Digit())
                ++p_;
        }
        // The text is cut out as written and never converted, so no size or precision is lost:
        // 1e400 stays 1e400.
        return s_.substr(start, p_ - start);
    }

    // Reads exactly four digits, the first one highest, and leaves p_ behind them; 00e9 gives
    // 0xE9.
    unsigned Hex4() {
        unsigned u = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            if (p_ >= s_.size()) Fail("\\u needs four hex digits");
            const char c = s_[p_];
            u <<= 4;
            if (c >= '0' && c <= '9')
                u |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                u |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                u |= static_cast<unsigned>(c - 'A' + 10);
            else
                Fail("\\u needs four hex digits");
        }
        return u;
    }

    // Appends a code point in the shortest form: 0xE9 becomes C3 A9, 0x1F600 becomes F0 9F 98 80.
    // It does not check for surrogates; String has ruled them out before it calls.
    static void Utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string String() {
        ++p_; // the opening quote
        std::string out;
        for (;;) {
            if (p_ >= s_.size()) Fail("a string is not closed");
            const char c = s_[p_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) {
                // p_ is already past the character; step back so that the message names it.
                --p_;
                Fail("a control character inside a string");
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                // JSON text is UTF-8: a request in another encoding is refused here rather than
                // echoed back as bytes no reader of the result could parse.
                size_t bad;
                const size_t n = Utf8Length(s_, p_ - 1, &bad);
                if (n == 0) {
                    --p_;
                    Fail("invalid UTF-8 in a string");
                }
                out.append(s_, p_ - 1, n);
                // p_ has passed the lead byte, so only the n - 1 continuation bytes are left to
                // skip.
                p_ += n - 1;
                continue;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            // The text may end right after the backslash, so this is checked before the escape
            // letter is read.
            if (p_ >= s_.size()) Fail("a string is not closed");
            switch (s_[p_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = Hex4();
                // A character above U+FFFF is written as two escapes, a high and then a low
                // surrogate, and each must have its partner.
                if (cp >= 0xD800 && cp < 0xDC00) {
                    if (!Take('\\') || !Take('u')) Fail("a lone surrogate in \\u");
                    const uint32_t low = Hex4();
                    if (low < 0xDC00 || low >= 0xE000) Fail("a lone surrogate in \\u");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    Fail("a lone surrogate in \\u");
                }
                Utf8(out, cp);
                break;
            }
            default: --p_; Fail("an unknown escape in a string");
            }
        }
    }

    // A reference, not a copy: the text has to outlive the Reader. ParseJson uses its Reader
    // within one expression, and the values returned hold their own strings.
    const std::string& s_;
    size_t p_ = 0;
};

} // namespace

JsonValue ParseJson(const std::string& text) {
    return Reader(text).Document();
}

// Recurses once per level of nesting. Members are written in the order they are stored, duplicates
// included.
std::string WriteJson(const JsonValue& v) {
    switch (v.Type) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return v.Bool ? "true" : "false";
    case JsonValue::Kind::Number: return v.Text;
    case JsonValue::Kind::String: return JsonString(v.Text);
    case JsonValue::Kind::Array: {
        std::string out = "[";
        for (size_t i = 0; i < v.Items.size(); ++i)
            out += (i ? "," : "") + WriteJson(v.Items[i]);
        return out + "]";
    }
    case JsonValue::Kind::Object: {
        std::string out = "{";
        for (size_t i = 0; i < v.Members.size(); ++i)
            out += (i ? "," : "") + JsonString(v.Members[i].first) + ":" +
                   WriteJson(v.Members[i].second);
        return out + "}";
    }
    }
    return "null";
}

} // namespace kivo::tools
