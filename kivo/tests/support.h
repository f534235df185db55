// Test support: a fixture that gives every test a freshly started library in its own empty
// working directory, and helpers for packets and trace files.
#pragma once

#include "checks.h"
#include "header.h"
#include "kivo/kivo.h"
#include "queue.h"
#include "state.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kivo::test {

using Bytes = std::vector<uint8_t>;

// "54 51 41" -> {0x54, 0x51, 0x41}
Bytes Hex(const std::string& text);
std::string ToHex(const uint8_t* data, std::size_t n);
std::string ToHex(const Bytes& b);

PacketRecord MakePacket(const Bytes& bytes);
Bytes BytesOf(const PacketRecord& p);

TXDataRecord MakeTX(int32_t destination, const Bytes& data, uint8_t edm, uint8_t ack, uint8_t cmd);

// Feeds every byte to RXByteIn; returns the result of the last call.
int16_t Feed(const Bytes& bytes);

StatisticsRecord Stats();

// Reads the whole of a file; empty when it does not exist.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// The trace file split into lines without their CR LF; fails the test on a line that does not
// end in CR LF.
std::vector<std::string> TraceLines();

// "Section:" + section + " " + text + " " + value
std::string Line(const std::string& section, const std::string& text, int32_t value);

// The library as the loader leaves it: state zeroed, then started up.
void ResetLibrary();

// The internal operations in the form an export picks for them by the trace switch: traced while
// tracing is on.
template <typename Op> decltype(auto) BySwitch(Op op) {
    if (detail::Tracing(detail::g)) return op(detail::Traced{});
    return op(detail::Silent{});
}
inline bool CheckInPacket(const PacketRecord& packet, int32_t queue) {
    return BySwitch(
        [&](auto m) { return detail::CheckInPacket<decltype(m)>(detail::g, packet, queue); });
}
// Takes the oldest packet out of a queue into packet; false, packet untouched, when empty.
inline bool CheckOutPacket(PacketRecord& packet, int32_t queue) {
    const PacketRecord* slot =
        BySwitch([&](auto m) { return detail::CheckOutPacket<decltype(m)>(detail::g, queue); });
    if (slot == nullptr) return false;
    detail::CopyPacket(packet, *slot);
    return true;
}
// The default instance's queue positions as the trace lines number the slots, from 1.
inline int32_t CheckInPointer(int32_t queue) {
    return detail::g.Queues[queue - 1].CheckIn + 1;
}
inline int32_t CheckOutPointer(int32_t queue) {
    return detail::g.Queues[queue - 1].CheckOut + 1;
}
inline int32_t PacketsInQueue(int32_t queue) {
    return detail::PacketsInQueue(detail::g, queue);
}
inline uint16_t RXCounter() {
    return detail::RXCounter(detail::g);
}
inline bool NoErrors(const PacketRecord& p) {
    return BySwitch([&](auto m) { return detail::NoErrors<decltype(m)>(p); });
}
inline void WriteErrorBytes(PacketRecord& p) {
    BySwitch([&](auto m) { detail::WriteErrorBytes<decltype(m)>(p); });
}
inline void DecodeHeader(uint8_t hdb2, uint8_t hdb1, detail::HeaderFields& h) {
    h = BySwitch([&](auto m) { return detail::DecodeHeader<decltype(m)>(hdb2, hdb1); });
}
inline void EncodeHeader(const detail::HeaderFields& h, uint8_t& hdb2, uint8_t& hdb1) {
    BySwitch([&](auto m) { detail::EncodeHeader<decltype(m)>(h, hdb2, hdb1); });
}
inline uint16_t PacketSize(uint8_t hdb2, uint8_t hdb1) {
    return BySwitch([&](auto m) { return detail::PacketSize<decltype(m)>(hdb2, hdb1); });
}
inline int32_t DestinationAddress(const PacketRecord& p) {
    return BySwitch([&](auto m) { return detail::DestinationAddress<decltype(m)>(p); });
}

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string dir_;
    std::string oldDir_;
};

} // namespace kivo::test
