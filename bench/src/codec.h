// One compressor under test, behind a common face, so that the measuring loop
// treats KOVRA, memcpy and every peer library alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovra::bench {

// A codec call that failed; what() names the codec and the library's reason.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Codec {
public:
    // `threads`: how many threads one call uses, for codecs that split their
    // work; 0 for the others, which use the calling thread alone.
    Codec(std::string name, int level, unsigned threads = 0) : name_(std::move(name)), level_(level), threads_(threads)
    {
    }
    virtual ~Codec() = default;
    Codec(const Codec &) = delete;
    Codec &operator=(const Codec &) = delete;

    // The codec family as it appears in the JSON "codec" key.
    const std::string &name() const { return name_; }
    // The compression level, 0 for a codec that has none.
    int level() const { return level_; }
    // Threads one call uses (at least 1).
    unsigned threads() const { return threads_ ? threads_ : 1; }
    // "zstd-19", or just "lz4" when there is no level, and the thread count
    // for a codec that splits its work ("kovra-frame 2 threads"): for tables
    // and plots.
    std::string label() const;

    // A capacity that lets compress() succeed on any input of n bytes.
    virtual size_t compressBound(size_t n) const = 0;
    // Both calls return the number of bytes written and throw CodecError on
    // failure. decompress() is given exactly the original size as capacity.
    virtual size_t compress(std::span<uint8_t> dst, std::span<const uint8_t> src) = 0;
    virtual size_t decompress(std::span<uint8_t> dst, std::span<const uint8_t> src) = 0;
    // Untimed check of a fresh compressed stream against the size it must
    // decode to, for codecs whose users learn that size from the stream.
    virtual void checkDecodedSize(std::span<const uint8_t> /*stream*/, size_t /*size*/) {}

protected:
    [[noreturn]] void fail(const std::string &what) const;

private:
    std::string name_;
    int level_;
    unsigned threads_;
};

using CodecList = std::vector<std::unique_ptr<Codec>>;

std::unique_ptr<Codec> makeKovra();
// KovraEncodeLevel at 1 to 9 ("kovra-level-5"), decoded by KovraDecode.
std::unique_ptr<Codec> makeKovraLevel(int level);
// KOVRA frames of 4 MiB blocks with block checksums, as `kovra --frame -T
// threads` writes them, encoded and decoded through the file layer's framed
// streams over memory.
std::unique_ptr<Codec> makeKovraFrame(unsigned threads);
std::unique_ptr<Codec> makeMemcpy();

// memcpy first (the physical limit), then KOVRA's exact encoder, its levels 1
// to 9, framed KOVRA on one thread and on every hardware thread (when there is
// more than one), then every peer at the levels people usually compare.
CodecList makeAllCodecs();

}  // namespace kovra::bench
