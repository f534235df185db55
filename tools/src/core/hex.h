// Hex text to bytes and back, as captures and the encoder write them: "54 51 41 04".
#ifndef KIVO_TOOLS_HEX_H
#define KIVO_TOOLS_HEX_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::tools {

// Upper-case byte pairs separated by single blanks.
std::string ToHex(const uint8_t* bytes, size_t n);
inline std::string ToHex(const std::vector<uint8_t>& bytes) {
    return ToHex(bytes.data(), bytes.size());
}

// Parses hex text: byte pairs, optionally run together ("5451"), optionally with a "0x" prefix
// per word, separated by blanks, tabs, line ends, ',', ':' or '-'; '#' starts a comment to the
// end of the line. Returns the bytes, or nullopt with *error saying what was wrong.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text, std::string* error);

} // namespace kivo::tools

#endif
