/*
 * Checks how an address list is read into ranges and how ranges become single addresses. The
 * tables pair a text with its ranges or with the exact refusal, which ErrorOf catches as a
 * UsageError.
 */
#include "address_list.h"

#include "cli.h"

#include "error_of.h"

#include <gtest/gtest.h>

using namespace kivo::tools;
using kivo::tools::tests::ErrorOf;

namespace {

// A single address comes back as a range with equal ends, and the ranges keep the order of the
// text, unsorted and unmerged.
TEST(AddressList, ReadsAddressesAndRanges) {
    struct Case {
        const char* Text;
        std::vector<AddressRange> Want;
    } cases[] = {
        {"4", {{4, 4}}},
        {"4-8", {{4, 8}}},
        {"4-8,12", {{4, 8}, {12, 12}}},
        {"12,4-8,0x10-0x11", {{12, 12}, {4, 8}, {16, 17}}},
        {"1-16777215", {{1, 16777215}}},
        {"7-7", {{7, 7}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseAddressRanges(c.Text, 1, 16777215, "--address"), c.Want) << c.Text;
}

// The last rows fix where a range is split. A leading dash is a sign, so "-4" is out of range,
// while "4-" leaves an empty upper end and "4-5-6" leaves "5-6" after the first separating dash.
TEST(AddressList, RefusesWhatIsNoList) {
    struct Case {
        const char* Text;
        const char* Message;
    } cases[] = {
        {"", "--address: '' has an empty item"},
        {"4,,5", "--address: '4,,5' has an empty item"},
        {"4,", "--address: '4,' has an empty item"},
        {"8-4", "--address: range '8-4' runs backwards"},
        {"0-4", "--address: 0 is out of range (1..16777215)"},
        {"4-16777216", "--address: 16777216 is out of range (1..16777215)"},
        {"-4", "--address: -4 is out of range (1..16777215)"},
        {"4-", "--address: '' is not a number"},
        {"4-x", "--address: 'x' is not a number"},
        {"4-5-6", "--address: '5-6' is not a number"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ErrorOf<UsageError>([&] { ParseAddressRanges(c.Text, 1, 16777215, "--address"); }),
            c.Message)
            << c.Text;
}

TEST(AddressList, ExpandsInOrderWithinTheLimitAndWithoutRepeats) {
    EXPECT_EQ(ExpandAddresses({{4, 6}, {2, 2}}, 250, "--address"),
              (std::vector<int32_t>{4, 5, 6, 2}));
    EXPECT_EQ(ExpandAddresses({{1, 250}}, 250, "--address").size(), 250u);
    // Counted before expansion: the whole address space costs nothing.
    EXPECT_EQ(ErrorOf<UsageError>([] {
                  // The total is the sum of both ranges, 200 + 16777215 = 16777415, although they
                  // overlap; the limit is reported here, not the repeat.
                  ExpandAddresses({{1, 200}, {1, 16777215}}, 250, "--address");
              }),
              "--address: 16777415 addresses are too many (at most 250)");
    EXPECT_EQ(ErrorOf<UsageError>([] {
                  // Address 8 ends one range and starts the next. The 5 + 2 addresses are far
                  // below 250, so only the repeat can be refused.
                  ExpandAddresses({{4, 8}, {8, 9}}, 250, "--address");
              }),
              "--address 8 given twice");
}

} // namespace
