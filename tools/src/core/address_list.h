// Address lists as users write them: "4", "4-8", "4-8,12", and lists of those.
#ifndef KIVO_TOOLS_ADDRESS_LIST_H
#define KIVO_TOOLS_ADDRESS_LIST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::tools {

struct AddressRange {
    int32_t First = 0;
    int32_t Last = 0; // First <= Last
    bool Contains(int32_t a) const { return a >= First && a <= Last; }
    bool operator==(const AddressRange& o) const { return First == o.First && Last == o.Last; }
};

// True when one of `ranges` holds `a`.
inline bool AnyContains(const std::vector<AddressRange>& ranges, int32_t a) {
    for (const AddressRange& r : ranges)
        if (r.Contains(a)) return true;
    return false;
}

// Comma-separated addresses and ranges FIRST-LAST, each within min..max, in the order written.
// Throws UsageError naming `what` for an empty item, a bad number, a value out of range or a
// range that runs backwards.
std::vector<AddressRange> ParseAddressRanges(const std::string& text, int32_t min, int32_t max,
                                             const std::string& what);

// Every address of `ranges` in order. Throws UsageError naming `what` when an address is listed
// twice or when there are more than `limit` of them; the count is checked before anything is
// expanded, so a huge range costs nothing.
std::vector<int32_t> ExpandAddresses(const std::vector<AddressRange>& ranges, size_t limit,
                                     const std::string& what);

} // namespace kivo::tools

#endif
