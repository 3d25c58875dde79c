#include <algorithm>
#include <memory>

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

std::vector<uint8_t> encodeBuffer(std::span<const uint8_t> input, const std::string &name, int level) {
    // The format has no encoding of empty data (the encoder would give a
    // stream that decodes to one zero byte), so empty stays empty.
    if (input.empty())
        return {};
    if (input.size() > kMaxCodecInput)
        throw FileError("encode", name,
                        "it is " + byteCount(input.size()) + ", more than the " + byteCount(kMaxCodecInput) +
                            " the codec can take");

    const auto inputSize = static_cast<uint32_t>(input.size());
    // One byte past KovraMaxEncodedSize: at exactly that bound the encoder
    // reports a full output for some inputs that encode as literals only.
    uint32_t outputSize = KovraMaxEncodedSize(inputSize) + 1;
    std::vector<uint8_t> output(outputSize);
    // The level's tables (level 0: the fast search of the exact encoder,
    // about 4.5 MiB) on the heap, 8-byte aligned.
    const uint32_t workspaceSize = KovraEncodeLevelWorkspaceSize(level);
    if (workspaceSize == 0)
        throw FileError("encode", name, "the level " + std::to_string(level) + " is not one of 0 to 9");
    auto workspace = std::make_unique_for_overwrite<uint64_t[]>(workspaceSize / sizeof(uint64_t) + 1);

    const int32_t status =
        KovraEncodeLevel(output.data(), &outputSize, input.data(), inputSize, level, workspace.get(), workspaceSize);
    if (status != StatusOk)
        throwCodecError("encode", name, status);
    output.resize(outputSize);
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
    // The decoder's capacity is a 32-bit count, whatever limit was asked for.
    if (size > maxSize || size > kMaxDecodedSize)
        throw FileError("decode", name,
                        "it would decode to " + byteCount(size) + ", more than the limit of " +
                            byteCount(std::min<uint64_t>(maxSize, kMaxDecodedSize)));
    return size;
}

std::vector<uint8_t> decodeBuffer(std::span<const uint8_t> stream, const std::string &name, uint64_t maxSize) {
    const uint64_t size = checkedDecodedSize(stream, name, maxSize);
    if (size == 0)
        return {};

    std::vector<uint8_t> output(size);
    uint32_t produced = static_cast<uint32_t>(size);
    const int32_t status = KovraDecode(output.data(), &produced, stream.data(), static_cast<uint32_t>(stream.size()));
    if (status != StatusOk)
        throwCodecError("decode", name, status);
    if (produced != size)
        throw FileError(
            "decode", name,
            "the decoder produced " + byteCount(produced) + " where the stream walk found " + byteCount(size));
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
