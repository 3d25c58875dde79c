/*
 * Builds a codec's readable label, puts it in front of the message of each error raised through
 * fail(), and supplies the memcpy baseline, whose two directions are the same bounds-checked copy.
 */
#include "codec.h"

#include <cstring>

namespace kovra::bench {

std::string Codec::label() const
{
    std::string label = level_ == 0 ? name_ : name_ + "-" + std::to_string(level_);
    // Tests the field, not threads(), which turns 0 into 1 and would add " 1 thread" to codecs
    // that do not split their work.
    if (threads_ != 0)
        label += " " + std::to_string(threads_) + (threads_ == 1 ? " thread" : " threads");
    return label;
}

void Codec::fail(const std::string &what) const
{
    throw CodecError(label() + ": " + what);
}

namespace {

class Memcpy final : public Codec {
public:
    Memcpy() : Codec("memcpy", 0) {}
    size_t compressBound(size_t n) const override { return n; }
    size_t compress(std::span<uint8_t> dst, std::span<const uint8_t> src) override { return copy(dst, src); }
    size_t decompress(std::span<uint8_t> dst, std::span<const uint8_t> src) override { return copy(dst, src); }

private:
    size_t copy(std::span<uint8_t> dst, std::span<const uint8_t> src) const
    {
        // A larger dst is fine: only src.size() bytes are written and counted.
        if (dst.size() < src.size())
            fail("destination too small");
        std::memcpy(dst.data(), src.data(), src.size());
        return src.size();
    }
};

}  // namespace

std::unique_ptr<Codec> makeMemcpy()
{
    return std::make_unique<Memcpy>();
}

}  // namespace kovra::bench
