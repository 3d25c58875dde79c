// The well-known codecs, each driven through its one-shot buffer API. Where a
// library lets a context be reused, it is made once per codec so that the
// timings measure compression, not set-up; zlib and snappy have no such API.
#include "codec.h"

#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>
#include <thread>

namespace kovra::bench {
namespace {

// lz4's calls take int sizes.
int intSize(size_t n, const Codec &codec)
{
    // compressBound of both LZ4 codecs goes through here too, so an oversized input is already
    // refused when the buffers are being sized, before any call is timed.
    if (n > INT_MAX)
        throw CodecError(codec.label() + ": buffer too large");
    return static_cast<int>(n);
}

class Zlib final : public Codec {
public:
    explicit Zlib(int level) : Codec("zlib", level) {}
    size_t compressBound(size_t n) const override { return ::compressBound(n); }
    size_t compress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        // zlib reads this as the room in dst and overwrites it with the bytes written, so it has
        // to be set afresh for each call.
        uLongf length = dst.size();
        int rc = compress2(dst.data(), &length, src.data(), src.size(), level());
        if (rc != Z_OK)
            fail(std::string("compress2: ") + zError(rc));
        return length;
    }
    size_t decompress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        // In and out again: room on entry, decoded bytes on return. A stream that decodes to less
        // than dst is no error here; the caller sees it from the returned size.
        uLongf length = dst.size();
        int rc = uncompress(dst.data(), &length, src.data(), src.size());
        if (rc != Z_OK)
            fail(std::string("uncompress: ") + zError(rc));
        return length;
    }
};

// Same zlib wrapper format as Zlib, so the two differ only in implementation.
class Libdeflate final : public Codec {
public:
    explicit Libdeflate(int level)
        : Codec("libdeflate", level),
          compressor_(libdeflate_alloc_compressor(level)),
          decompressor_(libdeflate_alloc_decompressor())
    {
        if (!compressor_ || !decompressor_)
            fail("cannot allocate its state");
    }
    // The two states belong to this object alone and are released by libdeflate's own functions,
    // not by delete.
    ~Libdeflate() override
    {
        libdeflate_free_compressor(compressor_);
        libdeflate_free_decompressor(decompressor_);
    }
    // The bound must be the one for the zlib wrapper, since libdeflate has separate bounds for its
    // raw deflate and gzip output.
    size_t compressBound(size_t n) const override { return libdeflate_zlib_compress_bound(compressor_, n); }
    size_t compress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        size_t length = libdeflate_zlib_compress(compressor_, src.data(), src.size(), dst.data(), dst.size());
        // libdeflate reports a lack of room as 0, which cannot be mistaken for a real size because
        // a zlib stream has at least its header and checksum.
        if (length == 0)
            fail("output does not fit");
        return length;
    }
    size_t decompress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        size_t length = 0;
        // Passing &length lets the output be shorter than dst. With a null pointer there,
        // libdeflate would demand that dst be filled exactly and report short output as an error.
        auto rc = libdeflate_zlib_decompress(decompressor_, src.data(), src.size(), dst.data(), dst.size(), &length);
        if (rc != LIBDEFLATE_SUCCESS)
            fail("decompression failed (" + std::to_string(rc) + ")");
        return length;
    }

private:
    libdeflate_compressor *compressor_;
    libdeflate_decompressor *decompressor_;
};

// LZ4 wants its state 8-byte aligned: keep it in 64-bit words.
size_t words(int bytes)
{
    // Rounds up, so a size that is no multiple of 8 still fits: 16 bytes take 2 words, 17 take 3.
    return (static_cast<size_t>(bytes) + 7) / 8;
}

// Shared by Lz4 and Lz4hc, because both compressors emit the same LZ4 block format and differ only
// in how hard they search for matches.
int lz4Decompress(std::span<uint8_t> dst, std::span<const uint8_t> src, const Codec &codec)
{
    int length = LZ4_decompress_safe(reinterpret_cast<const char *>(src.data()), reinterpret_cast<char *>(dst.data()),
                                     intSize(src.size(), codec), intSize(dst.size(), codec));
    // Only a negative value means failure, either a malformed block or a dst too small. This
    // differs from the compressors, which signal failure with 0.
    if (length < 0)
        throw CodecError(codec.label() + ": LZ4_decompress_safe failed");
    return length;
}

class Lz4 final : public Codec {
public:
    Lz4() : Codec("lz4", 0), state_(words(LZ4_sizeofState())) {}
    size_t compressBound(size_t n) const override { return static_cast<size_t>(LZ4_compressBound(intSize(n, *this))); }
    size_t compress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        // The extState call works in state_ instead of setting up memory of its own, and it
        // initialises that state itself, so one call does not influence the next. The final 1 is
        // the acceleration, LZ4's default; larger values trade ratio for speed.
        int length = LZ4_compress_fast_extState(state_.data(), reinterpret_cast<const char *>(src.data()),
                                                reinterpret_cast<char *>(dst.data()), intSize(src.size(), *this),
                                                intSize(dst.size(), *this), 1);
        if (length <= 0)
            fail("LZ4_compress_fast_extState failed");
        return static_cast<size_t>(length);
    }
    size_t decompress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        return static_cast<size_t>(lz4Decompress(dst, src, *this));
    }

private:
    std::vector<uint64_t> state_;
};

// Has its own state size, since the high-compression search keeps larger tables than the fast one.
// Decompression is the same code as for Lz4.
class Lz4hc final : public Codec {
public:
    explicit Lz4hc(int level) : Codec("lz4hc", level), state_(words(LZ4_sizeofStateHC())) {}
    size_t compressBound(size_t n) const override { return static_cast<size_t>(LZ4_compressBound(intSize(n, *this))); }
    size_t compress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        int length = LZ4_compress_HC_extStateHC(state_.data(), reinterpret_cast<const char *>(src.data()),
                                                reinterpret_cast<char *>(dst.data()), intSize(src.size(), *this),
                                                intSize(dst.size(), *this), level());
        if (length <= 0)
            fail("LZ4_compress_HC_extStateHC failed");
        return static_cast<size_t>(length);
    }
    size_t decompress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        return static_cast<size_t>(lz4Decompress(dst, src, *this));
    }

private:
    std::vector<uint64_t> state_;
};

// Keeps one context per direction for its whole life and frees both in the destructor. The level
// is passed with each compression rather than stored in the context.
class Zstd final : public Codec {
public:
    explicit Zstd(int level) : Codec("zstd", level), cctx_(ZSTD_createCCtx()), dctx_(ZSTD_createDCtx())
    {
        if (!cctx_ || !dctx_)
            fail("cannot allocate its contexts");
    }
    ~Zstd() override
    {
        ZSTD_freeCCtx(cctx_);
        ZSTD_freeDCtx(dctx_);
    }
    size_t compressBound(size_t n) const override { return ZSTD_compressBound(n); }
    size_t compress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        // Each call writes a complete frame of its own; only the context's memory carries over
        // from the call before, not its data.
        return checked(ZSTD_compressCCtx(cctx_, dst.data(), dst.size(), src.data(), src.size(), level()));
    }
    size_t decompress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        return checked(ZSTD_decompressDCtx(dctx_, dst.data(), dst.size(), src.data(), src.size()));
    }

private:
    size_t checked(size_t rc) const
    {
        // zstd returns sizes and errors through the same size_t, with errors as values near its
        // maximum. The test has to come before the value is used as a length.
        if (ZSTD_isError(rc))
            fail(ZSTD_getErrorName(rc));
        return rc;
    }
    ZSTD_CCtx *cctx_;
    ZSTD_DCtx *dctx_;
};

class Snappy final : public Codec {
public:
    Snappy() : Codec("snappy", 0) {}
    size_t compressBound(size_t n) const override { return snappy_max_compressed_length(n); }
    size_t compress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        // Room on entry, bytes written on return. Snappy refuses to compress unless the room is at
        // least snappy_max_compressed_length, even if the result would be small, so dst must keep
        // the full bound.
        size_t length = dst.size();
        if (snappy_compress(reinterpret_cast<const char *>(src.data()), src.size(),
                            reinterpret_cast<char *>(dst.data()), &length) != SNAPPY_OK)
            fail("snappy_compress failed");
        return length;
    }
    size_t decompress(std::span<uint8_t> dst, std::span<const uint8_t> src) override
    {
        // The stream begins with its decoded length, which snappy checks against this room before
        // it writes anything.
        size_t length = dst.size();
        if (snappy_uncompress(reinterpret_cast<const char *>(src.data()), src.size(),
                              reinterpret_cast<char *>(dst.data()), &length) != SNAPPY_OK)
            fail("snappy_uncompress failed");
        return length;
    }
};

}  // namespace

// The order of the list matters to the reader of the results: measure returns them in the same
// order, and the tables and the plot's data follow it.
CodecList makeAllCodecs()
{
    CodecList codecs;
    codecs.push_back(makeMemcpy());
    codecs.push_back(makeKovra());
    for (int level = 1; level <= 9; ++level)
        codecs.push_back(makeKovraLevel(level));
    codecs.push_back(makeKovraFrame(1));
    // hardware_concurrency may return 0 when the count is unknown. Both 0 and 1 skip this entry,
    // as the single-threaded frame has just been added.
    if (const unsigned all = std::thread::hardware_concurrency(); all > 1)
        codecs.push_back(makeKovraFrame(all));
    // Fastest, default and strongest level of zlib. The lists below likewise span each library's
    // range: 12 is libdeflate's highest level, and 3 is zstd's default.
    for (int level : {1, 6, 9})
        codecs.push_back(std::make_unique<Zlib>(level));
    for (int level : {1, 6, 12})
        codecs.push_back(std::make_unique<Libdeflate>(level));
    codecs.push_back(std::make_unique<Lz4>());
    codecs.push_back(std::make_unique<Lz4hc>(9));
    for (int level : {1, 3, 19})
        codecs.push_back(std::make_unique<Zstd>(level));
    codecs.push_back(std::make_unique<Snappy>());
    return codecs;
}

}  // namespace kovra::bench
