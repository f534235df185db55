#include "hex.h"

namespace kivo::tools {

std::string ToHex(const uint8_t* bytes, size_t n) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (i != 0) out.push_back(' ');
        out.push_back(Digits[bytes[i] >> 4]);
        out.push_back(Digits[bytes[i] & 0x0F]);
    }
    return out;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':' || c == '-';
}

} // namespace

std::optional<std::vector<uint8_t>> ParseHex(const std::string& text, std::string* error) {
    std::vector<uint8_t> bytes;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsSeparator(c)) {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        // One word: up to the next separator or comment.
        size_t end = i;
        while (end < text.size() && !IsSeparator(text[end]) && text[end] != '#')
            ++end;
        std::string word = text.substr(i, end - i);
        std::string digits = word;
        if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits = digits.substr(2);
        for (char d : digits) {
            if (HexDigit(d) < 0) {
                if (error) *error = "'" + word + "' is not hex";
                return std::nullopt;
            }
        }
        if (digits.empty() || digits.size() % 2 != 0) {
            if (error) *error = "'" + word + "' is not a whole number of hex byte pairs";
            return std::nullopt;
        }
        for (size_t k = 0; k < digits.size(); k += 2)
            bytes.push_back(
                static_cast<uint8_t>(HexDigit(digits[k]) * 16 + HexDigit(digits[k + 1])));
        i = end;
    }
    return bytes;
}

} // namespace kivo::tools
