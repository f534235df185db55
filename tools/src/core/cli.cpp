#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kivo::tools {

std::string ParsedArgs::Value(const std::string& name, const std::string& fallback) const {
    auto it = Options.find(name);
    return it == Options.end() || it->second.empty() ? fallback : it->second.back();
}

namespace {

bool LooksLikeNumber(const std::string& word) {
    return word.size() >= 2 && word[0] == '-' &&
           ((word[1] >= '0' && word[1] <= '9') || word[1] == '.');
}

const AcceptedOption* FindShort(const AcceptedOptions& accepted, char letter) {
    for (const AcceptedOption& o : accepted)
        if (o.Short != 0 && o.Short == letter) return &o;
    return nullptr;
}

const AcceptedOption* Find(const AcceptedOptions& accepted, const std::string& name) {
    for (const AcceptedOption& o : accepted)
        if (o.Name == name) return &o;
    return nullptr;
}

} // namespace

AcceptedOptions Join(std::vector<AcceptedOptions> lists) {
    AcceptedOptions all;
    for (AcceptedOptions& l : lists)
        all.insert(all.end(), l.begin(), l.end());
    return all;
}

AcceptedOptions WithHelp(AcceptedOptions list, const std::string& name, const std::string& help) {
    for (AcceptedOption& o : list)
        if (o.Name == name) o.Help = help;
    return list;
}

std::string OptionLines(const AcceptedOptions& options, size_t column) {
    std::string out;
    for (const AcceptedOption& o : options) {
        if (o.Term.empty()) continue;
        std::string line = "  " + o.Term;
        for (size_t start = 0;;) {
            const size_t end = std::min(o.Help.find('\n', start), o.Help.size());
            const std::string text = o.Help.substr(start, end - start);
            if (start > 0)
                line = std::string(column, ' ');
            else if (!text.empty())
                line += line.size() < column ? std::string(column - line.size(), ' ') : "  ";
            out += line + text + "\n";
            if (end == o.Help.size()) break;
            start = end + 1;
        }
    }
    return out;
}

ParsedArgs ParseArgs(const std::vector<std::string>& args, const AcceptedOptions& accepted) {
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (optionsEnded || word.empty() || word[0] != '-' || word == "-" ||
            LooksLikeNumber(word)) {
            parsed.Positionals.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "-h" || word == "--help") {
            parsed.Help = true;
            continue;
        }
        std::string name;
        if (word.size() == 2 && word[1] != '-') {
            const AcceptedOption* alias = FindShort(accepted, word[1]);
            if (alias == nullptr) throw UsageError("unknown option '" + word + "'");
            name = alias->Name;
        } else if (word.size() < 3 || word[1] != '-') {
            throw UsageError("unknown option '" + word + "'");
        } else {
            name = word.substr(2);
        }
        std::string value;
        bool inlineValue = false;
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        const AcceptedOption* option = Find(accepted, name);
        if (option == nullptr) throw UsageError("unknown option '--" + name + "'");
        if (option->TakesValue) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value");
                value = args[++i];
            }
        } else if (inlineValue) {
            throw UsageError("--" + name + " takes no value");
        }
        auto& values = parsed.Options[name];
        if (!values.empty() && !option->Repeatable)
            throw UsageError("--" + name + " given more than once");
        values.push_back(value);
    }
    return parsed;
}

int64_t ParseInteger(const std::string& text, int64_t min, int64_t max, const std::string& what) {
    const std::string range = std::to_string(min) + ".." + std::to_string(max);
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    int base = 10;
    if (text.size() - pos > 2 && text[pos] == '0' &&
        (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (pos >= text.size()) throw UsageError(what + ": '" + text + "' is not a number");
    // Accumulate with a cap so that an absurdly long number reports "out of range", not garbage.
    constexpr uint64_t Cap = uint64_t{1} << 62;
    uint64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            throw UsageError(what + ": '" + text + "' is not a number");
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (magnitude > Cap) magnitude = Cap;
    }
    const int64_t value =
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < min || value > max)
        throw UsageError(what + ": " + text + " is out of range (" + range + ")");
    return value;
}

double ParseProbability(const std::string& text, const std::string& what) {
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos)
        throw UsageError(what + ": '" + text + "' is not a number");
    char* end = nullptr;
    errno = 0;
    const double p = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(p))
        throw UsageError(what + ": '" + text + "' is not a number");
    if (p < 0.0 || p > 1.0)
        throw UsageError(what + ": " + text + " is out of range (a probability from 0 to 1)");
    return p;
}

uint64_t ParseSeed(const std::string& text, const std::string& what) {
    const std::string range = "0.." + std::to_string(UINT64_MAX);
    if (text.size() > 1 && text[0] == '-' &&
        text.find_first_not_of("0123456789", 1) == std::string::npos)
        throw UsageError(what + ": " + text + " is out of range (" + range + ")");
    size_t pos = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        pos = 2;
    }
    if (pos >= text.size()) throw UsageError(what + ": '" + text + "' is not a number");
    uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        uint64_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint64_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<uint64_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<uint64_t>(c - 'A' + 10);
        else
            throw UsageError(what + ": '" + text + "' is not a number");
        const uint64_t b = static_cast<uint64_t>(base);
        if (value > (UINT64_MAX - digit) / b)
            throw UsageError(what + ": " + text + " is out of range (" + range + ")");
        value = value * b + digit;
    }
    return value;
}

} // namespace kivo::tools
