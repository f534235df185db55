#include "address_list.h"

#include "cli.h"

#include <set>

namespace kivo::tools {

std::vector<AddressRange> ParseAddressRanges(const std::string& text, int32_t min, int32_t max,
                                             const std::string& what) {
    std::vector<AddressRange> ranges;
    size_t pos = 0;
    for (;;) {
        const size_t comma = text.find(',', pos);
        const std::string item =
            text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (item.empty()) throw UsageError(what + ": '" + text + "' has an empty item");
        // The dash of a range follows the first digit, so a leading minus sign is no range.
        const size_t dash = item.find('-', 1);
        AddressRange r;
        r.First = static_cast<int32_t>(ParseInteger(item.substr(0, dash), min, max, what));
        r.Last = dash == std::string::npos
                     ? r.First
                     : static_cast<int32_t>(ParseInteger(item.substr(dash + 1), min, max, what));
        if (r.Last < r.First) throw UsageError(what + ": range '" + item + "' runs backwards");
        ranges.push_back(r);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return ranges;
}

std::vector<int32_t> ExpandAddresses(const std::vector<AddressRange>& ranges, size_t limit,
                                     const std::string& what) {
    uint64_t count = 0;
    for (const AddressRange& r : ranges)
        count += static_cast<uint64_t>(r.Last - r.First) + 1;
    if (count > limit)
        throw UsageError(what + ": " + std::to_string(count) + " addresses are too many (at most " +
                         std::to_string(limit) + ")");
    std::vector<int32_t> addresses;
    std::set<int32_t> seen;
    for (const AddressRange& r : ranges)
        for (int64_t a = r.First; a <= r.Last; ++a) {
            if (!seen.insert(static_cast<int32_t>(a)).second)
                throw UsageError(what + " " + std::to_string(a) + " given twice");
            addresses.push_back(static_cast<int32_t>(a));
        }
    return addresses;
}

} // namespace kivo::tools
