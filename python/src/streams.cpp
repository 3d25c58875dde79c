/*
 * Encodes data into a frame piece by piece and decodes frames the same way, so neither side needs
 * the whole input at once. On the writing side each call runs the library's writer under a lock
 * with the GIL released, gathers the output in a C++ string and makes the Python object last. On
 * the reading side feed gathers one unit in unit_ until need_ bytes are there, then runs the
 * handler for step_, which sets the next step and size. Once a block is decoded, feed stops until
 * drain has emptied it. finish is called when the input is over.
 */
#include "streams.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kovra::python {

// ---- writing ---------------------------------------------------------------

FrameWriter::FrameWriter(Level level, std::optional<uint64_t> blockSize)
    : params_(frameParams(level, blockSize, std::nullopt)) {
    int32_t status = StatusOk;
    const KovraFrameEncodeParams encoding = encodeParams(level, params_);
    writer_.reset(KovraFrameWriterCreateLevel(&encoding, &status));
    if (!writer_)
        fail(status);
    // The sum of a header, one block with its overhead and the end mark.
    out_.resize(KovraFrameMaxHeaderSize + KovraFrameBlockOverhead + params_.blockSize + KovraFrameEndSize);
}

pyb::bytes FrameWriter::compress(const ByteView &data) {
    std::string result;
    {
        // The GIL goes before the lock is taken, so a thread waiting for its turn does not stall
        // the interpreter. On leaving, the lock is released first and the GIL taken back after.
        pyb::gil_scoped_release unlocked;
        const std::lock_guard turn(lock_);
        if (finished_)
            fail(StatusInvalidArgument, {}, "the frame was already finished");
        size_t pos = 0;
        // Runs at least once, even for empty data. It also goes on after the last input byte while
        // the writer still has output that did not fit in out_.
        do {
            size_t taken = data.size() - pos, written = out_.size();
            const int32_t status = KovraFrameWrite(writer_.get(), out_.data(), &written, data.data() + pos, &taken);
            result.append(reinterpret_cast<const char *>(out_.data()), written);
            if (status != StatusOk)
                fail(status);
            pos += taken;
        } while (pos < data.size() || KovraFrameWriterPending(writer_.get()) != 0);
    }
    return pyb::bytes(result);
}

pyb::bytes FrameWriter::finish() {
    std::string result;
    {
        pyb::gil_scoped_release unlocked;
        const std::lock_guard turn(lock_);
        // A second finish (close after close) has nothing more to give.
        while (!finished_) {
            size_t written = out_.size();
            const int32_t status = KovraFrameWriterEnd(writer_.get(), out_.data(), &written);
            result.append(reinterpret_cast<const char *>(out_.data()), written);
            if (status != StatusOk)
                fail(status);
            finished_ = KovraFrameWriterPending(writer_.get()) == 0;
        }
    }
    return pyb::bytes(result);
}

// ---- reading ---------------------------------------------------------------

size_t FrameStreamReader::take(const uint8_t *src, size_t n, size_t want) {
    // Needs unit_.size() <= want, or the subtraction would wrap. With want 1000000 and pieces of
    // 10000, capacity starts at 65536; the seventh piece needs 70000, so it becomes 120000, twice
    // the 60000 held.
    const size_t count = std::min(n, want - unit_.size());
    // Grow by doubling but never past the unit's own size, so a block holds
    // no more memory than its bytes.
    if (unit_.capacity() < unit_.size() + count)
        unit_.reserve(std::min(want, std::max({unit_.size() * 2, unit_.size() + count, size_t(64 * 1024)})));
    unit_.insert(unit_.end(), src, src + count);
    offset_ += count;
    return count;
}

// May return less than n: once a block has decoded bytes, the caller must drain them and feed the
// rest again. An empty block leaves nothing waiting, so the loop goes on.
size_t FrameStreamReader::feed(const uint8_t *src, size_t n) {
    size_t used = 0;
    while (used < n && waiting() == 0) {
        // Set at the first byte of a unit, so errors name where the unit starts, not where reading
        // stopped.
        if (unit_.empty())
            unitOffset_ = offset_;
        used += take(src + used, n - used, need_);
        if (unit_.size() < need_)
            break;
        switch (step_) {
        case Step::Header: onHeader(); break;
        case Step::BlockPrefix: onBlockPrefix(); break;
        case Step::Block: onBlock(); break;
        case Step::End: onEnd(); break;
        }
    }
    return used;
}

void FrameStreamReader::onHeader() {
    size_t headerLength = 0;
    int32_t status = KovraFrameReadHeader(&params_, &headerLength, unit_.data(), unit_.size());
    // The library reports how long the header is; unit_ is kept and gathering goes on to that
    // length.
    if (status == StatusFrameTruncated && headerLength > unit_.size()) {
        need_ = headerLength;
        return;
    }
    if (status != StatusOk) {
        // After a whole frame, bytes that start no new frame are trailing data rather than a bad
        // header.
        if (status == StatusFrameNoMagic && framesDone_)
            status = StatusFrameTrailingData;
        failAt(status, framesDone_ ? "the data" : "the frame header", unitOffset_);
    }
    // The hash, content count and block number start afresh with each frame, while offset_ runs on
    // over the whole input.
    KovraFrameHashReset(&hash_);
    frameContent_ = 0;
    block_ = 0;
    unit_.clear();
    step_ = Step::BlockPrefix;
    need_ = 4;
}

void FrameStreamReader::onBlockPrefix() {
    // Four zero bytes in place of a block prefix start the end of the frame. They stay in unit_,
    // as KovraFrameCheckEnd gets them too.
    if (unit_.size() == 4 && std::all_of(unit_.begin(), unit_.end(), [](uint8_t b) { return b == 0; })) {
        step_ = Step::End;
        need_ = KovraFrameEndSize;
        return;
    }
    const size_t prefix = (params_.flags & KovraFrameBlockChecksums) ? 12 : 8;
    if (unit_.size() < prefix) {
        need_ = prefix;
        return;
    }
    ++block_;
    size_t length = 0;
    uint32_t decoded = 0;
    if (const int32_t status = KovraFrameReadBlockHeader(&length, &decoded, unit_.data(), unit_.size(), &params_);
        status != StatusOk)
        failAtBlock(status, block_, unitOffset_);
    // Checked before the block is gathered: with a stated size of 100, blocks of 60 and 50 fail at
    // the second prefix.
    frameContent_ += decoded;
    if ((params_.flags & KovraFrameContentSize) && frameContent_ > params_.contentSize)
        failAtBlock(StatusFrameContentSize, block_, unitOffset_);
    step_ = Step::Block;
    // The length counts the prefix, which stays in unit_ for the decoder.
    need_ = length;
    // The buffer grows as the block's bytes arrive, not by what its header
    // claims (see take).
}

void FrameStreamReader::onBlock() {
    // The old contents can go: feed runs a step only when nothing is waiting.
    decoded_.resize(params_.blockSize);
    size_t length = decoded_.size();
    if (const int32_t status = KovraFrameDecodeBlock(decoded_.data(), &length, unit_.data(), unit_.size(), &params_);
        status != StatusOk)
        failAtBlock(status, block_, unitOffset_);
    decoded_.resize(length);
    handedOver_ = 0;
    KovraFrameHashUpdate(&hash_, decoded_.data(), length);
    unit_.clear();
    step_ = Step::BlockPrefix;
    need_ = 4;
}

void FrameStreamReader::onEnd() {
    // Content that is too short shows only here; an excess was caught at its block prefix.
    if ((params_.flags & KovraFrameContentSize) && frameContent_ != params_.contentSize)
        failAt(StatusFrameContentSize, "the end of the frame", unitOffset_);
    if (const int32_t status = KovraFrameCheckEnd(unit_.data(), unit_.size(), KovraFrameHashDigest(&hash_));
        status != StatusOk)
        failAt(status, "the end of the frame", unitOffset_);
    framesDone_ = true;
    unit_.clear();
    step_ = Step::Header;
    need_ = 4;
}

size_t FrameStreamReader::drain(uint8_t *dst, size_t capacity) {
    const size_t count = std::min(capacity, waiting());
    if (count == 0)
        return 0;  // decoded_ may hold no buffer yet
    std::memcpy(dst, decoded_.data() + handedOver_, count);
    handedOver_ += count;
    return count;
}

void FrameStreamReader::finish() const {
    // Empty input fails as well, since framesDone_ is still false.
    if (step_ == Step::Header && unit_.empty() && framesDone_)
        return;
    if (step_ == Step::Block)
        failAtBlock(StatusFrameTruncated, block_, unitOffset_);
    // With an empty unit_, unitOffset_ still belongs to the unit before, so the current offset is
    // named instead.
    failAt(StatusFrameTruncated,
           step_ == Step::End || step_ == Step::BlockPrefix ? "the end of the frame"
           : framesDone_                                    ? "the data"
                                                            : "the frame header",
           unit_.empty() ? offset_ : unitOffset_);
}

}  // namespace kovra::python
