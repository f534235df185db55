// Decoding a byte stream as it arrives: `kivo decode` prints each packet as soon as its last byte
// has been read, so that it works as a live filter behind a pipe.
#ifndef KIVO_TOOLS_DECODE_STREAM_H
#define KIVO_TOOLS_DECODE_STREAM_H

#include "engine.h"
#include "printer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo::tools {

// A run of skipped bytes is printed in lines of at most this many, so that a stream of noise
// (/dev/zero) holds no memory; the analyzer cuts its junk runs the same way.
constexpr size_t MaxDecodeJunkRun = 4096;

// A line of hex text longer than this is refused: far longer than the hex of the longest
// packet, and a bound on what a line without end (/dev/zero as text) may take.
constexpr size_t MaxHexLineBytes = 1024 * 1024;

// Follows a byte stream and prints each result as soon as its last byte has been fed: a
// packet, good or failed, at once; skipped bytes when the next packet begins, when
// MaxDecodeJunkRun of them have come, or at the end.
class DecodeStream {
  public:
    explicit DecodeStream(bool json) : print_(json) {}

    void Feed(const std::vector<uint8_t>& bytes);

    // The input has ended: prints what is left and returns true when every packet in the input
    // was whole and good.
    bool Finish();

  private:
    void FlushJunk();

    Printer print_;
    StreamDecoder decoder_;
    std::vector<uint8_t> junk_;
    bool clean_ = true;
};

// Standard input as raw bytes, fed as each read returns them.
void FeedRawInput(DecodeStream& stream);

// Standard input as hex text, fed line by line as each line end arrives (a byte pair never spans
// two lines), and the last line at the end. Throws Failure naming what is not hex, or a line
// longer than MaxHexLineBytes.
void FeedHexInput(DecodeStream& stream);

} // namespace kivo::tools

#endif
