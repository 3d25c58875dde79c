#include <algorithm>
#include <exception>
#include <memory>

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "errors.h"
#include "kovra/files.h"
#include "kovra/frame_stream.h"
#include "kovra32.h"

namespace kovra {
namespace {

using detail::byteCount;

[[noreturn]] void throwCodecError(const std::string &action, const std::string &name, int32_t status) {
    throw FileError(action, name, KovraStatusText(status), status);
}

}  // namespace

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// Buffers of a megabyte or more are held in 2 MiB huge pages where the
// system gives them: each fresh 4 KiB page costs a fault, which on a virtual
// machine outweighs much of the work done in it. Asked for before any byte
// is touched, since a page that faulted in small stays small.
uint8_t *allocateCoded(size_t n) {
    if (n < kHugePage / 2)
        return static_cast<uint8_t *>(std::malloc(n));
    const size_t room = (n + kHugePage - 1) / kHugePage * kHugePage;
    auto *bytes = static_cast<uint8_t *>(std::aligned_alloc(kHugePage, room));
    if (bytes)
        ::madvise(bytes, room, MADV_HUGEPAGE);
    return bytes;
}

}  // namespace

CodedBuffer::CodedBuffer(size_t size) : data_(allocateCoded(std::max<size_t>(size, 1))), size_(size) {
    if (!data_)
        throw std::bad_alloc();
}

CodedBuffer::~CodedBuffer() { std::free(data_); }

EncoderWorkspace::EncoderWorkspace(int level) : level_(level), size_(KovraEncodeLevelWorkspaceSize(level)) {
    if (size_ == 0)
        throw FileError("the level " + std::to_string(level) + " is not one of 0 to 9");
    // 8-byte aligned, as every level asks.
    words_ = std::make_unique_for_overwrite<uint64_t[]>(size_ / sizeof(uint64_t) + 1);
}

uint64_t encodedCapacity(uint64_t inputSize) {
    // KovraEncodeBound, not KovraMaxEncodedSize: at exactly that bound the
    // encoder reports a full output for some inputs that encode as literals only.
    return inputSize > kMaxCodecInput ? 0 : uint64_t{KovraEncodeBound(static_cast<uint32_t>(inputSize))};
}

namespace {

void checkEncodable(std::span<const uint8_t> input, const std::string &name) {
    if (input.size() > kMaxCodecInput)
        throw FileError("encode", name,
                        "it is " + byteCount(input.size()) + ", more than the " + byteCount(kMaxCodecInput) +
                            " the codec can take");
}

}  // namespace

size_t encodeInto(std::span<const uint8_t> input, std::span<uint8_t> output, EncoderWorkspace &workspace,
                  const std::string &name) {
    checkEncodable(input, name);
    uint32_t outputSize = static_cast<uint32_t>(std::min<uint64_t>(output.size(), encodedCapacity(input.size())));
    const int32_t status = KovraEncodeLevel(output.data(), &outputSize, input.data(),
                                            static_cast<uint32_t>(input.size()), workspace.level(),
                                            workspace.get(), workspace.size());
    if (status != StatusOk)
        throwCodecError("encode", name, status);
    return outputSize;
}

std::vector<uint8_t> encodeBuffer(std::span<const uint8_t> input, const std::string &name, int level) {
    // The format has no encoding of empty data (the encoder would give a
    // stream that decodes to one zero byte), so empty stays empty.
    if (input.empty())
        return {};
    checkEncodable(input, name);
    std::vector<uint8_t> output(encodedCapacity(input.size()));
    EncoderWorkspace workspace(level);
    output.resize(encodeInto(input, output, workspace, name));
    return output;
}

uint64_t decodedSizeOf(std::span<const uint8_t> stream, const std::string &name) {
    if (stream.empty())
        return 0;
    if (stream.size() > kMaxStreamSize)
        throw FileError("decode", name,
                        "it is " + byteCount(stream.size()) + ", more than the " + byteCount(kMaxStreamSize) +
                            " the decoder can take");
    uint64_t size = 0;
    const int32_t status = KovraDecodedSize(stream.data(), static_cast<uint32_t>(stream.size()), &size);
    if (status != StatusOk)
        throwCodecError("decode", name, status);
    return size;
}

uint64_t checkedDecodedSize(std::span<const uint8_t> stream, const std::string &name, uint64_t maxSize) {
    const uint64_t size = decodedSizeOf(stream, name);
    if (size > maxSize)
        throw FileError("decode", name,
                        "it would decode to " + byteCount(size) + ", more than the limit of " + byteCount(maxSize));
    // The decoder's capacity is a 32-bit count, whatever limit was asked for.
    if (size > kMaxDecodedSize)
        throw FileError("decode", name,
                        "it would decode to " + byteCount(size) + ", more than the " + byteCount(kMaxDecodedSize) +
                            " a bare stream can decode to");
    return size;
}

namespace {

// Decodes a stream into output, which holds exactly the size that
// checkedDecodedSize found; refuses a stream that does not fill it exactly.
void decodeInto(std::span<const uint8_t> stream, std::span<uint8_t> output, const std::string &name) {
    if (output.empty())
        return;
    uint32_t produced = static_cast<uint32_t>(output.size());
    const int32_t status = KovraDecode(output.data(), &produced, stream.data(), static_cast<uint32_t>(stream.size()));
    if (status != StatusOk)
        throwCodecError("decode", name, status);
    if (produced != output.size())
        throw FileError(
            "decode", name,
            "the decoder produced " + byteCount(produced) + " where the stream walk found " + byteCount(output.size()));
}

// Hands the pieces to the sink; a failure of the sink is kept to be thrown
// once the codec has returned, rather than thrown through it.
struct PieceSink {
    ByteSink &sink;
    std::exception_ptr failure;

    static int32_t receive(void *context, const uint8_t *piece, size_t length) {
        auto &self = *static_cast<PieceSink *>(context);
        try {
            self.sink.write(std::span(piece, length));
            return StatusOk;
        } catch (...) {
            self.failure = std::current_exception();
            return StatusOutputFull;  // any code but StatusOk stops the decode
        }
    }
};

}  // namespace

uint64_t decodeInPieces(std::span<const uint8_t> stream, ByteSink &sink, const std::string &name) {
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiecesBuffer]);
    PieceSink pieces{sink, nullptr};
    uint64_t produced = 0;
    const int32_t status = KovraDecodeInPieces(stream.data(), static_cast<uint32_t>(stream.size()), buffer.get(),
                                               kPiecesBuffer, PieceSink::receive, &pieces, &produced);
    if (pieces.failure)
        std::rethrow_exception(pieces.failure);
    if (status != StatusOk)
        throwCodecError("decode", name, status);
    return produced;
}

std::vector<uint8_t> decodeBuffer(std::span<const uint8_t> stream, const std::string &name, uint64_t maxSize) {
    const uint64_t size = checkedDecodedSize(stream, name, maxSize);
    std::vector<uint8_t> output(size);
    decodeInto(stream, output, name);
    return output;
}

std::vector<uint8_t> decodeFileContents(std::span<const uint8_t> data, const std::string &name, uint64_t maxSize,
                                        unsigned threads) {
    // Data led by the frame magic is a frame even when its header is cut or
    // damaged: the frame reader then says so, where the bare decoder would
    // report (or accept) whatever its bytes happen to mean.
    const StreamClass kind = classifyStream(data.first(std::min(data.size(), kFrameProbeBytes)));
    if (kind.kind == StreamKind::Bare)
        return decodeBuffer(data, name, maxSize);
    if (kind.kind == StreamKind::UnsupportedFrame)
        throw FileError("decode", name, kind.unsupported);
    MemorySource source(data);
    VectorSink sink;
    decodeFrameStream(source, sink, {.threads = threads, .maxSize = maxSize}, name);
    return std::move(sink.bytes);
}

}  // namespace kovra
