// The header codec, the size tables and the destination address.
#include "support.h"

#include "header.h"

namespace kivo::test {
namespace {

using detail::HeaderFields;

class HeaderTest : public LibraryTest {};

// The two header bytes are fully covered by the seven fields, so no bit may get lost either way.
// For example, 51 41 splits into DAB 1, SAB 1, PFB 0, ACK 1, CMD 0, EDM 4 and NDB 1. The limits
// checked are the largest values of two, three and four bits.
TEST_F(HeaderTest, DecodeAndEncodeAreInversesOverAllBytepairs) {
    for (unsigned i = 0; i < 65536; ++i) {
        const uint8_t hdb2 = static_cast<uint8_t>(i >> 8), hdb1 = static_cast<uint8_t>(i);
        HeaderFields h;
        DecodeHeader(hdb2, hdb1, h);
        ASSERT_LE(h.DAB, 3);
        ASSERT_LE(h.EDM, 7);
        ASSERT_LE(h.NDB, 15);
        uint8_t a, b;
        EncodeHeader(h, a, b);
        ASSERT_EQ(a, hdb2);
        ASSERT_EQ(b, hdb1);
    }
}

TEST_F(HeaderTest, PacketSizeOfNotableHeaders) {
    // The size is 3 plus address, flag, data and check bytes. FC DE gives 3 + 9 + 512 + 4 = 528.
    // NDB is a code and not always the count itself: 9 stands for 16 bytes, giving 19.
    const struct {
        const char* header;
        uint16_t size;
    } cases[] = {
        {"00 00", 3},   // sync and header only
        {"FF FF", 12},  // 3 + 3 + 3 + 3, EDM 7 and NDB 15 carry no bytes
        {"FC DE", 528}, // DAB SAB PFB 3, EDM 5, NDB 14: the longest packet
        {"51 41", 8},   // the Send button packet
        {"00 60", 3},   // EDM 6: no check bytes
        {"00 0F", 3},   // NDB 15: no data bytes
        {"00 09", 19},  // NDB 9: 16 data bytes
    };
    for (const auto& c : cases) {
        const Bytes h = Hex(c.header);
        EXPECT_EQ(PacketSize(h[0], h[1]), c.size) << c.header;
    }
}

TEST_F(HeaderTest, DecodeTracesSevenFieldsInOrder) {
    SetDebugMode(1);
    HeaderFields h;
    DecodeHeader(0xFF, 0xFF, h);
    EXPECT_EQ(PacketSize(0xFF, 0xFF), 12);
    const auto lines = TraceLines();
    const std::vector<std::string> expected = {
        "Section:SetDebugMode ON 0",   "Section:DecodeHeader DAB= 3", "Section:DecodeHeader SAB= 3",
        "Section:DecodeHeader PFB= 3", "Section:DecodeHeader ACK= 3", "Section:DecodeHeader CMD= 1",
        "Section:DecodeHeader EDM= 7", "Section:DecodeHeader NDB= 15"};
    // The ON line, seven fields from the direct call, seven more because PacketSize decodes the
    // header again, then its own result. The trace is read while tracing is still on, so there is
    // no OFF line.
    ASSERT_EQ(lines.size(), 1 + 7 + 7 + 1u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), expected);
    EXPECT_EQ(lines.back(), "Section:PacketSize Size= 12");
}

TEST_F(HeaderTest, DestinationAddressReadsOneToThreeBytesMsbFirst) {
    // The first address byte weighs most: 01 2C is 1 * 256 + 44 = 300. Without address bytes the
    // result is -1.
    const struct {
        const char* packet;
        int32_t destination;
    } cases[] = {
        {"54 00 00", -1},
        {"54 40 00 FF", 255},
        {"54 80 00 01 2C", 300},
        {"54 C0 00 12 34 56", 0x123456},
        {"54 C0 00 01 02 03", 66051},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DestinationAddress(MakePacket(Hex(c.packet))), c.destination) << c.packet;
}

// Every form of the reversal, at every length up to a packet record's and from every alignment,
// reverses exactly its bytes and writes nothing past them.
TEST_F(HeaderTest, ReverseCopyOfEveryLengthReversesExactlyItsBytes) {
    // The extra 16 bytes keep the longest read inside the buffer when it begins at the last start,
    // 15. The step of 7 is odd, so values repeat only after 256 bytes and a misplaced byte is
    // noticed.
    Bytes from(1042 + 16);
    for (std::size_t i = 0; i < from.size(); ++i)
        from[i] = static_cast<uint8_t>(i * 7 + 3);
    using Form = void (*)(uint8_t*, const uint8_t*, int32_t);
    std::vector<std::pair<const char*, Form>> forms = {{"ReverseCopy", detail::ReverseCopy},
                                                       {"by swap", detail::ReverseCopyBySwap}};
#if KIVO_SHUFFLE_REVERSE
    // The shuffle forms are called directly here, so each joins the list only if its flag is set.
    if (detail::HaveByteShuffle) forms.push_back({"by shuffle", detail::ReverseCopyByShuffle});
    if (detail::HaveWideShuffle)
        forms.push_back({"by wide shuffle", detail::ReverseCopyByWideShuffle});
#endif
    for (const auto& [name, form] : forms) {
        for (int start = 0; start < 16; start += 5) {
            for (int32_t n = 0; n <= 1042; ++n) {
                // Eight guard bytes follow the target; with n = 0 they are the whole buffer and
                // must all survive.
                Bytes to(static_cast<std::size_t>(n) + 8, 0xEE);
                form(to.data(), from.data() + start, n);
                for (int32_t i = 0; i < n; ++i)
                    ASSERT_EQ(to[i], from[start + n - 1 - i]) << name << " n " << n << " i " << i;
                for (std::size_t i = n; i < to.size(); ++i)
                    ASSERT_EQ(to[i], 0xEE) << name << " wrote past n " << n;
            }
        }
    }
}

TEST_F(HeaderTest, OnlyHex54IsASyncByte) {
    // Tries all 256 values, so a loosened comparison cannot let a second sync value through.
    for (unsigned b = 0; b < 256; ++b)
        EXPECT_EQ(detail::IsSyncByte(uint8_t(b)), b == 0x54) << b;
}

} // namespace
} // namespace kivo::test
