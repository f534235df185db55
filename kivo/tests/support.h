// Test support: a fixture that gives every test a freshly started library in its own empty
// working directory, and helpers for packets and trace files.
#pragma once

#include "kivo/kivo.h"
#include "state.h"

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

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string dir_;
    std::string oldDir_;
};

} // namespace kivo::test
