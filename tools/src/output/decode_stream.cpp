/*
 * Turns standard input, raw or as hex text, into printed packets while it is still arriving. Both
 * input functions pass their bytes through ReadStdin to Feed, which runs them one by one through a
 * single decoder, so a packet may span reads or hex lines. Finish has to follow the last Feed, as
 * it prints the bytes still held back.
 */
#include "decode_stream.h"

#include "cli.h"
#include "hex.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace kivo::tools {

namespace {

// Reads standard input as it arrives and hands each piece to onChunk; returns at its end.
void ReadStdin(const std::function<void(const char*, size_t)>& onChunk) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            onChunk(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) return;
        // A signal that interrupts the read is not an error; the read is tried again.
        if (errno == EINTR) continue;
        throw Failure(std::string("cannot read standard input: ") + std::strerror(errno));
    }
}

} // namespace

void DecodeStream::Feed(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
        const StreamDecoder::Result r = decoder_.Feed(b);
        if (r.Junk) {
            junk_.push_back(b);
            // 10000 skipped bytes come out as runs of 4096, 4096 and 1808.
            if (junk_.size() >= MaxDecodeJunkRun) FlushJunk();
            continue;
        }
        // The skipped bytes came before this one, so they are printed before any packet it
        // completes.
        FlushJunk();
        if (!r.Completed) continue;
        const StreamDecoder::Packet& p = *r.Completed;
        if (p.Good) {
            print_.Decoded(p.Record, p.Raw);
        } else {
            // Stays false from here on. Skipped bytes alone do not clear it.
            clean_ = false;
            print_.Rejected(p.Raw);
        }
    }
}

bool DecodeStream::Finish() {
    FlushJunk();
    if (!decoder_.Pending().empty()) {
        clean_ = false;
        print_.Incomplete(decoder_.Pending());
    }
    return clean_;
}

void DecodeStream::FlushJunk() {
    if (junk_.empty()) return;
    print_.Junk(junk_);
    junk_.clear();
}

void FeedRawInput(DecodeStream& stream) {
    ReadStdin(
        [&](const char* data, size_t n) { stream.Feed(std::vector<uint8_t>(data, data + n)); });
}

void FeedHexInput(DecodeStream& stream) {
    std::string line;
    auto feedLine = [&] {
        std::string error;
        auto bytes = ParseHex(line, &error);
        if (!bytes) throw Failure("standard input: " + error);
        stream.Feed(*bytes);
        line.clear();
    };
    ReadStdin([&](const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            line.push_back(data[i]);
            // The line end is tested before the length, so a line of exactly MaxHexLineBytes plus
            // its '\n' still passes.
            if (data[i] == '\n')
                feedLine();
            else if (line.size() > MaxHexLineBytes)
                throw Failure("standard input: a line longer than " +
                              std::to_string(MaxHexLineBytes) + " bytes");
        }
    });
    // A last line without '\n' has only been collected so far.
    feedLine();
}

} // namespace kivo::tools
