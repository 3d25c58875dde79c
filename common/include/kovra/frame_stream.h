// Framed streams for the tools: encode any amount of input into frames and
// decode frames back, reading and writing in pieces, with the blocks of one
// frame worked on by several threads and the output kept in order. Memory is
// bounded by the block size and the thread count, never by the input's size.
// Failures are reported by throwing kovra::FileError, as everywhere in this
// layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kovra/files.h"
#include "kovra32_frame.h"

namespace kovra {

// Where streamed bytes come from. read() fills up to buffer.size() bytes and
// returns how many it gave; 0 only at the end of the input. Throws FileError.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual size_t read(std::span<uint8_t> buffer) = 0;
};

// Where streamed bytes go, in order. Throws FileError.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(std::span<const uint8_t> data) = 0;
};

// A descriptor read or written until its end, retrying short and interrupted
// calls. `name` is used in messages. The descriptor stays owned by the caller.
class FdSource final : public ByteSource {
public:
    FdSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    size_t read(std::span<uint8_t> buffer) override;

private:
    int fd_;
    std::string name_;
};

class FdSink final : public ByteSink {
public:
    FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    void write(std::span<const uint8_t> data) override;

private:
    int fd_;
    std::string name_;
};

// Bytes already in memory, and a sink that collects into memory (for the
// benchmark, the tests and the desktop program).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
    size_t read(std::span<uint8_t> buffer) override;

private:
    std::span<const uint8_t> data_;
};

class VectorSink final : public ByteSink {
public:
    void write(std::span<const uint8_t> data) override { bytes.insert(bytes.end(), data.begin(), data.end()); }
    std::vector<uint8_t> bytes;
};

// Discards what it is given (for verifying without output).
class NullSink final : public ByteSink {
public:
    void write(std::span<const uint8_t>) override {}
};

inline constexpr uint32_t kDefaultFrameBlockSize = KovraFrameDefaultBlockSize;

struct FrameEncodeSettings {
    uint32_t blockSize = kDefaultFrameBlockSize;  // a power of two the format allows
    bool blockChecksums = true;
    // An index after the frame's end, for readers that seek (KovraFrameIndex).
    bool index = false;
    std::optional<uint64_t> contentSize;  // written in the header when known ahead
    unsigned threads = 1;                 // blocks encoded at once
    int level = 0;                        // encoder level: 0 the exact encoder, 1 to 9
    // With one thread: encode each block on a thread of its own while the
    // caller reads the next and writes the one before (one block more held
    // each way).
    bool overlapIo = false;
    // Called after each block is written, in order, with the bytes of input
    // it took and the bytes it became (for a progress display).
    std::function<void(uint64_t consumed, uint64_t produced)> onBlock{};
};

struct FrameDecodeSettings {
    unsigned threads = 1;                 // blocks decoded at once
    uint64_t maxSize = UINT64_MAX;        // refuse content past this many bytes
    // With one thread: decode each block on a thread of its own while the
    // caller reads the next and writes the one before, so that writing to a
    // pipe or a file does not hold up decoding (one block more held each
    // way).
    bool overlapIo = false;
    // Called after each block is written, in order, with its encoded bytes
    // (header included) and the bytes it decoded to.
    std::function<void(uint64_t consumed, uint64_t produced)> onBlock{};
};

// Called with each frame's block size once its header is read, before any of
// its blocks is taken and with no block of an earlier frame in flight: where
// a caller grows what it set aside for the blocks.
using FrameStarts = std::function<void(uint32_t blockSize)>;

struct StreamTotals {
    uint64_t inputBytes = 0;
    uint64_t outputBytes = 0;
};

// Both directions run on the library's frames on threads (kovra32_threads.h).
// Memory: threads + 1 blocks in flight, each with its input and its output,
// so at most (2 x threads + 2) x the block size, plus the encoder's
// workspace (KovraFrameEncodeLevelWorkspaceSize: 4,701,064 bytes, about
// 4.5 MiB, at every level today) per thread and one more (the calling
// thread works a block itself while it would otherwise wait for it) and a
// 64 KiB read buffer. A buffer of 1 MiB or more is held in 2 MiB huge pages where the
// system gives them (fresh small pages each cost a fault, which on a virtual
// machine outweighs a second thread's work), so it may hold up to 1 MiB past
// its size. Buffers grow as bytes arrive, never by what a header
// claims, so a short input costs little whatever block size its header names.
// One thread works inline, with one block in and one out.

// Encodes everything the source gives into one frame. The bytes written are
// the same whatever the thread count, and the same as KovraFrameCompressLevel
// writes. Memory: about (2 x threads + 2) blocks.
StreamTotals encodeFrameStream(ByteSource &source, ByteSink &sink, const FrameEncodeSettings &settings,
                               const std::string &name);

// Decodes one or more frames in a row, verifying every checksum, and refuses
// anything after the last frame. The message of a failure names the block
// (counted from 1 within its frame) and the offset of its first byte in the
// input. Nothing is written for a block whose checks fail. Memory: about
// (2 x threads + 2) blocks of the frame's block size.
StreamTotals decodeFrameStream(ByteSource &source, ByteSink &sink, const FrameDecodeSettings &settings,
                               const std::string &name, const FrameStarts &frameStarts = {});

// What the first bytes of a file say it is. Data that begins with the frame
// magic number, or that is only the first one to three bytes of it, is a
// frame, whether its header verifies or not: a frame cut or damaged there
// is then refused by the frame reader as such, never read as a bare stream.
// No encoder writes a bare stream of that shape: its stream is at least two
// bytes, its first flag byte sets the bits of tokens it does not hold (so
// 8B 4B and 8B 4B 56 alone are not its output), and it puts a stored run
// only first in a group, so the second token that the magic's flag byte 4B
// announces would be a match from offset 36 at output position 2. Empty data
// is an empty (bare) file. A verified header this reader cannot handle
// (version, flags, block size) is refused with `unsupported` naming why.
enum class StreamKind { Bare, Frame, UnsupportedFrame };
struct StreamClass {
    StreamKind kind = StreamKind::Bare;
    std::string unsupported;
};
// `head` is at least the first kFrameProbeBytes bytes of the input, or the
// whole input when it is shorter.
inline constexpr size_t kFrameProbeBytes = 32;
StreamClass classifyStream(std::span<const uint8_t> head);

// Decodes a whole file held in memory: frames when classifyStream says so,
// else one bare stream as decodeBuffer decodes it. A frame this reader cannot handle is refused, naming why; so is
// content of more than maxSize bytes. Frames are decoded on `threads` threads.
std::vector<uint8_t> decodeFileContents(std::span<const uint8_t> data, const std::string &name,
                                        uint64_t maxSize = kMaxCodecInput, unsigned threads = 1);

// What -l shows of framed input: found by walking the headers of every frame
// and block without decoding. Throws FileError for a cut or malformed frame.
struct FrameSummary {
    uint64_t frames = 0;
    uint64_t blocks = 0;
    uint64_t rawBlocks = 0;
    uint64_t encodedBytes = 0;
    uint64_t decodedBytes = 0;
    // The block size of each frame, in order, as runs of frames that share
    // one: {4 MiB, 2}, {64 KiB, 1} for two frames of 4 MiB blocks and one of
    // 64 KiB.
    struct BlockSizeRun {
        uint32_t blockSize = 0;
        uint64_t frames = 0;
        bool operator==(const BlockSizeRun &) const = default;
    };
    std::vector<BlockSizeRun> blockSizes;
    bool contentSizePresent = false;   // in every frame
    bool blockChecksums = false;       // in every frame
    bool indexes = false;              // an index in every frame
};
FrameSummary summarizeFrames(ByteSource &source, const std::string &name);

}  // namespace kovra
