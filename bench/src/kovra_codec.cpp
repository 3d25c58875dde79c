// KOVRA as the library's users call it: the fast encoder with the capacity
// that always suffices, the decoder a buffer of exactly the decoded size.
#include "codec.h"

#include <kovra32.h>

#include <vector>

namespace kovra::bench {
namespace {

// What every bare stream shares, whichever encoder wrote it: the output
// bound, the decoder into a buffer of the decoded size, and the codec's
// 32-bit sizes.
class KovraStream : public Codec {
public:
    using Codec::Codec;

    // Not KovraMaxEncodedSize, with which some inputs (8k + 1 literals) fail
    // with StatusOutputFull.
    size_t compressBound(size_t n) const override { return KovraEncodeBound(checkedSize(n)); }

    size_t decompress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        uint32_t length = checkedSize(dst.size());
        int32_t status = KovraDecode(dst.data(), &length, src.data(), checkedSize(src.size()));
        if (status != StatusOk)
            fail(KovraStatusText(status));
        return length;
    }

protected:
    uint32_t checkedSize(size_t n) const
    {
        if (n > uint32_t(KovraMaxInput))
            fail("buffer of " + std::to_string(n) + " bytes is too large");
        return static_cast<uint32_t>(n);
    }
};

class Kovra final : public KovraStream {
public:
    Kovra() : KovraStream("kovra", 0) {}

    size_t compress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        uint32_t length = checkedSize(dst.size());
        int32_t status = KovraEncodeFastSized(dst.data(), &length, src.data(), checkedSize(src.size()),
                                              workspace_.data(), uint32_t(workspace_.size() * 8));
        if (status != StatusOk)
            fail(KovraStatusText(status));
        return length;
    }

    // Users size the output with KovraDecodedSize first; that walk is checked
    // once per stream and the timed call is the decode proper, as for the
    // peers, which are also handed the size.
    void checkDecodedSize(std::span<const uint8_t> stream, size_t size) override
    {
        uint64_t decoded = 0;
        int32_t status = KovraDecodedSize(stream.data(), checkedSize(stream.size()), &decoded);
        if (status != StatusOk)
            fail(std::string("KovraDecodedSize: ") + KovraStatusText(status));
        if (decoded != size)
            fail("KovraDecodedSize gives " + std::to_string(decoded) + " bytes for an input of " +
                 std::to_string(size));
    }

private:
    // The fast encoder's tables, taken once as a server would keep them.
    std::vector<uint64_t> workspace_ = std::vector<uint64_t>(KovraEncodeFastWorkspaceSize() / 8 + 1);
};

// An encoder level, with its workspace taken once; decoded as any stream.
class KovraLevel final : public KovraStream {
public:
    explicit KovraLevel(int level) : KovraStream("kovra-level", level) {}

    size_t compress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        uint32_t length = checkedSize(dst.size());
        int32_t status = KovraEncodeLevel(dst.data(), &length, src.data(), checkedSize(src.size()), level(),
                                          workspace_.data(), KovraEncodeLevelWorkspaceSize(level()));
        if (status != StatusOk)
            fail(KovraStatusText(status));
        return length;
    }

private:
    std::vector<uint64_t> workspace_ = std::vector<uint64_t>(KovraEncodeLevelWorkspaceSize(level()) / 8 + 1);
};

}  // namespace

std::unique_ptr<Codec> makeKovra()
{
    return std::make_unique<Kovra>();
}

std::unique_ptr<Codec> makeKovraLevel(int level)
{
    return std::make_unique<KovraLevel>(level);
}

}  // namespace kovra::bench
