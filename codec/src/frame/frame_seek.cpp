// Random access over frames: a map of every block, from the index of a
// one-frame file or from a walk over the headers, and range reads that take
// only the blocks they touch.
#include "kovra32_seek.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "frame_buffer.h"
#include "frame_content.h"
#include "frame_format.h"
#include "frame_index.h"

using namespace kovra::frame;

// Creation fills the map, the parameters and the totals, and later calls only read them.
// KovraFrameSeekerRead changes block, decoded and decodedBlock, so reads through one seeker must
// not run at the same time.
struct KovraFrameSeeker {
    KovraFrameSource source{};
    Buffer map;  // KovraFrameBlockPlace[blocks]
    // One entry per frame in file order; frame numbers start at 1, so frame f is at f - 1.
    Buffer params;  // KovraFrameParams[frames]
    uint64_t blocks = 0, frames = 0, contentSize = 0;
    uint32_t largestBlock = 0;
    bool fromIndex = false;
    Buffer block, decoded;  // the last block read, and what it decodes to
    // The map number of the block whose content is in decoded, or UINT64_MAX for none. It stays at
    // none while mapping uses the two buffers as scratch.
    uint64_t decodedBlock = UINT64_MAX;
    // Where mapping stands or failed; copied out by KovraFrameSeekerCreate when it gives up.
    KovraFrameLocation where{};
};

namespace {

// The tail read at once from the end of a file: the trailer and, for files
// of up to about 500 blocks, the whole index with it.
constexpr size_t kTailRead = 4096;

KovraFrameBlockPlace *Places(KovraFrameSeeker *s) {
    return reinterpret_cast<KovraFrameBlockPlace *>(s->map.data);
}

const KovraFrameBlockPlace *Places(const KovraFrameSeeker *s) {
    return reinterpret_cast<const KovraFrameBlockPlace *>(s->map.data);
}

// Reads exactly n bytes at offset: StatusFrameTruncated when the input ends
// first, or the callback's value.
int32_t ReadExactly(const KovraFrameSeeker *s, uint64_t offset, uint8_t *dst, size_t n) {
    // Written as two comparisons because offset + n could wrap around.
    if (offset > s->source.size || n > s->source.size - offset) return StatusFrameTruncated;
    size_t got = 0;
    if (const int32_t status = s->source.readAt(s->source.context, offset, dst, n, &got)) return status;
    // A callback that reports success but delivers fewer bytes counts as a cut input too.
    return got == n ? int32_t(StatusOk) : int32_t(StatusFrameTruncated);
}

// Leaves where.frame and where.params alone: Map and WalkFrame set those before anything can fail
// here. The content offset is the sum of the blocks mapped so far.
int32_t Fail(KovraFrameSeeker *s, int32_t status, uint32_t part, uint64_t block, uint64_t offset) {
    s->where.status = status;
    s->where.part = part;
    s->where.block = block;
    s->where.inputOffset = offset;
    s->where.contentOffset = s->contentSize;
    return status;
}

bool AddFrame(KovraFrameSeeker *s, const KovraFrameParams &params) {
    if (!s->params.reserve((s->frames + 1) * sizeof(KovraFrameParams))) return false;
    // After this s->frames is the 1-based number of the new frame, which AddBlock stores in each
    // place, so a frame must be added before its blocks.
    reinterpret_cast<KovraFrameParams *>(s->params.data)[s->frames++] = params;
    return true;
}

bool AddBlock(KovraFrameSeeker *s, uint64_t inputOffset, size_t blockLen, uint32_t decodedLen) {
    const size_t need = (s->blocks + 1) * sizeof(KovraFrameBlockPlace);
    // Grows to at least twice the old capacity, so that mapping many blocks does not reallocate
    // for each one.
    if (need > s->map.capacity && !s->map.reserve(need > 2 * s->map.capacity ? need : 2 * s->map.capacity))
        return false;
    KovraFrameBlockPlace &p = Places(s)[s->blocks++];
    p.block = s->blocks - 1;
    p.frame = s->frames;
    p.inputOffset = inputOffset;
    // contentSize is the running total, so it is also where this block's content starts. Blocks of
    // 65536, 65536 and 100 bytes get offsets 0, 65536 and 131072, and leave the total at 131172.
    p.contentOffset = s->contentSize;
    p.blockLen = uint32_t(blockLen);
    p.decodedLen = decodedLen;
    s->contentSize += decodedLen;
    if (decodedLen > s->largestBlock) s->largestBlock = decodedLen;
    return true;
}

int32_t ReadFrameHeaderAt(KovraFrameSeeker *s, uint64_t offset, KovraFrameParams &params, size_t &len) {
    uint8_t header[KovraFrameMaxHeaderSize];
    // The offset must not lie past the end of the source, or this would wrap. Near the end fewer
    // bytes are read, and KovraFrameReadHeader decides whether they are enough.
    const uint64_t left = s->source.size - offset;
    const size_t n = left < sizeof header ? size_t(left) : sizeof header;
    if (const int32_t status = ReadExactly(s, offset, header, n)) return status;
    return KovraFrameReadHeader(&params, &len, header, n);
}

// ---- the map from an index --------------------------------------------------

// The index of a file that is one frame, when it verifies and adds up; false
// to walk instead (status then StatusOk), or a failure to read.
bool MapFromIndex(KovraFrameSeeker *s, const KovraFrameParams &params, size_t headerLen, int32_t &status) {
    status = StatusOk;
    const uint64_t size = s->source.size;
    // Guarantees the 12 bytes ReadIndexTrailer needs and keeps the subtraction in the indexLen
    // test below from wrapping.
    if (size < headerLen + KovraFrameEndSize + kIndexTrailerSize) return false;
    const size_t tailLen = size < kTailRead ? size_t(size) : kTailRead;
    // The block buffers serve as scratch until the map is made: no buffer
    // here has a destructor, so the library needs no C++ run-time for
    // unwinding.
    Buffer &tail = s->block;
    if (!tail.reserve(tailLen)) return (status = StatusFrameOutOfMemory), false;
    if ((status = ReadExactly(s, size - tailLen, tail.data, tailLen)) != StatusOk) return false;
    uint32_t count = 0;
    // From here on, an index that is absent or does not fit is no error: status stays StatusOk and
    // the caller walks the file. Only failed reads and allocations set it.
    if (!ReadIndexTrailer(tail.data, tailLen, count)) return false;
    const uint64_t indexLen = IndexSize(count);
    // The count is so far just four bytes from the tail. Holding it to the file's size comes
    // before the reserve, since a large count could otherwise ask for gigabytes.
    if (indexLen > size - headerLen - KovraFrameEndSize) return false;
    Buffer &index = s->decoded;
    if (!index.reserve(size_t(indexLen))) return (status = StatusFrameOutOfMemory), false;
    // An index of up to 510 blocks (510 * 8 + 12 = 4092 bytes) already lies whole at the end of
    // the tail; a longer one costs a second read.
    if (indexLen <= tailLen) {
        std::memcpy(index.data, tail.data + tailLen - indexLen, size_t(indexLen));
    } else if ((status = ReadExactly(s, size - indexLen, index.data, size_t(indexLen))) != StatusOk) {
        return false;
    }
    if (VerifyIndexAlone(index.data, count, params) != StatusOk) return false;

    // The blocks it lists must fill the frame exactly, and make its content.
    uint64_t stored = 0, content = 0;
    for (uint32_t i = 0; i < count; ++i) {
        size_t blockLen = 0;
        uint32_t decoded = 0;
        KovraFrameReadBlockHeader(&blockLen, &decoded, index.data + size_t(i) * kIndexEntrySize,
                                  kIndexEntrySize, &params);
        stored += blockLen;
        content += decoded;
    }
    // This also turns away joined frames: the index of the last one leaves the bytes of the frames
    // before it unaccounted for, and the walk then maps them all.
    if (headerLen + stored + KovraFrameEndSize + indexLen != size) return false;
    if ((params.flags & KovraFrameContentSize) && content != params.contentSize) return false;

    // All the places are reserved before the first is added, so AddBlock below has no need to grow
    // the map and its result can be ignored.
    if (!AddFrame(s, params) || !s->map.reserve(size_t(count) * sizeof(KovraFrameBlockPlace)))
        return (status = StatusFrameOutOfMemory), false;
    // The index holds sizes but no positions; each block's offset is the header length plus the
    // lengths of the blocks before it.
    uint64_t at = headerLen;
    for (uint32_t i = 0; i < count; ++i) {
        size_t blockLen = 0;
        uint32_t decoded = 0;
        KovraFrameReadBlockHeader(&blockLen, &decoded, index.data + size_t(i) * kIndexEntrySize,
                                  kIndexEntrySize, &params);
        AddBlock(s, at, blockLen, decoded);
        at += blockLen;
    }
    s->fromIndex = true;
    return true;
}

// ---- the map from the headers -------------------------------------------------

int32_t WalkIndex(KovraFrameSeeker *s, uint64_t at, const IndexExpect &expect) {
    Buffer &index = s->block;  // scratch until the map is made
    if (!index.reserve(size_t(expect.size()))) return StatusFrameOutOfMemory;
    const uint64_t left = s->source.size - at;
    // A file that ends inside the index is read as far as it goes, and verify then reports it as
    // truncated.
    const size_t n = left < expect.size() ? size_t(left) : size_t(expect.size());
    if (const int32_t status = ReadExactly(s, at, index.data, n)) return status;
    return expect.verify(index.data, n);
}

// Walks one frame from `at`, which it moves past the frame.
int32_t WalkFrame(KovraFrameSeeker *s, uint64_t &at) {
    // Set before the header is read, so that a failure there names this frame and does not show
    // the parameters of the one before.
    s->where.frame = s->frames + 1;
    s->where.params = {};
    KovraFrameParams params;
    size_t headerLen = 0;
    int32_t status = ReadFrameHeaderAt(s, at, params, headerLen);
    if (status == StatusFrameNoMagic && s->frames) status = StatusFrameTrailingData;
    if (status != StatusOk) return Fail(s, status, KovraFramePartHeader, 0, at);
    if (!AddFrame(s, params)) return StatusFrameOutOfMemory;
    s->where.params = params;
    at += headerLen;
    ContentCheck content;
    content.start(params);
    IndexExpect index;
    index.start();
    for (uint64_t number = 1;; ++number) {
        uint8_t prefix[KovraFrameBlockOverhead];
        const uint64_t left = s->source.size - at;
        // Only the block headers are read, at most 8 bytes each; the stored data is stepped over.
        // At the end of the file fewer may be left.
        const size_t n = left < kBlockHeaderSize ? size_t(left) : kBlockHeaderSize;
        if ((status = ReadExactly(s, at, prefix, n)) != StatusOk) return Fail(s, status, KovraFramePartBlock, number, at);
        size_t blockLen = 0;
        uint32_t decoded = 0;
        status = KovraFrameReadBlockHeader(&blockLen, &decoded, prefix, n, &params);
        const bool end = status == StatusOk && decoded == 0;
        // A first word of 0 is reported as the end part even when the header call returned an
        // error.
        const uint32_t part = end || (n >= kEndMarkSize && Load32(prefix) == 0) ? KovraFramePartEnd : KovraFramePartBlock;
        // The tests from here on each run only while status is still StatusOk, so the first
        // failure is the one reported.
        if (status == StatusOk && !end) status = content.announce(decoded);
        // Together with the test of the end's length below, this keeps `at` within the source, on
        // which the unsigned subtraction for `left` relies.
        if (status == StatusOk && blockLen > left) status = StatusFrameTruncated;
        if (status == StatusOk && end && (params.flags & KovraFrameContentSize) &&
            content.announced() != params.contentSize)
            status = StatusFrameContentSize;
        if (status == StatusOk && end && left < KovraFrameEndSize) status = StatusFrameTruncated;
        if (status != StatusOk) return Fail(s, status, part, number, at);
        if (end) {
            at += KovraFrameEndSize;
            if (HasIndex(params)) {
                // The index has no block of its own, so its failures carry the number after the
                // last block, as those of the end do.
                if ((status = WalkIndex(s, at, index)) != StatusOk)
                    return Fail(s, status, KovraFramePartIndex, number, at);
                at += index.size();
            }
            return StatusOk;
        }
        // The prefix is whole here: a block that fits in `left` has at least its 8 header bytes,
        // which are exactly one index entry.
        index.add(prefix);
        if (!AddBlock(s, at, blockLen, decoded)) return StatusFrameOutOfMemory;
        at += blockLen;
    }
}

int32_t MapByWalking(KovraFrameSeeker *s) {
    uint64_t at = 0;
    // Map has already refused an empty source, so there is a first frame to walk. Each frame moves
    // `at` past its own bytes, and the loop stops when that reaches the end.
    do {
        if (const int32_t status = WalkFrame(s, at)) return status;
    } while (at < s->source.size);
    return StatusOk;
}

int32_t Map(KovraFrameSeeker *s) {
    if (s->source.size == 0) return Fail(s, StatusFrameTruncated, KovraFramePartHeader, 0, 0);
    KovraFrameParams params;
    size_t headerLen = 0;
    s->where.frame = 1;
    int32_t status = ReadFrameHeaderAt(s, 0, params, headerLen);
    if (status != StatusOk) return Fail(s, status, KovraFramePartHeader, 0, 0);
    if (HasIndex(params) && MapFromIndex(s, params, headerLen, status)) return StatusOk;
    // A failed read or allocation ends the mapping; only a declined index, with StatusOk, goes on
    // to the walk.
    if (status != StatusOk) return Fail(s, status, KovraFramePartIndex, 0, 0);
    // AddFrame and AddBlock append at these counts, so the walk has to begin with them at zero.
    s->frames = s->blocks = s->contentSize = 0;
    s->largestBlock = 0;
    return MapByWalking(s);
}

// The place that holds content byte `offset` (< contentSize), by halving.
const KovraFrameBlockPlace &PlaceOf(const KovraFrameSeeker *s, uint64_t offset) {
    const KovraFrameBlockPlace *places = Places(s);
    uint64_t low = 0, high = s->blocks;  // the answer is in [low, high)
    // places[low] starts at or before offset throughout. With places at 0, 65536 and 131072,
    // offset 70000 tries 1 (low = 1), then 2 (high = 2), and ends on place 1. There must be at
    // least one block, which offset < contentSize ensures.
    while (high - low > 1) {
        const uint64_t mid = low + (high - low) / 2;
        if (places[mid].contentOffset <= offset)
            low = mid;
        else
            high = mid;
    }
    return places[low];
}

const KovraFrameParams &ParamsOf(const KovraFrameSeeker *s, const KovraFrameBlockPlace &p) {
    return reinterpret_cast<const KovraFrameParams *>(s->params.data)[p.frame - 1];
}

// Reads and decodes one block into s->decoded, checking that it begins as
// its map entry says.
int32_t LoadBlock(KovraFrameSeeker *s, const KovraFrameBlockPlace &p, KovraFrameLocation *location) {
    // Small reads in a row within one block thus read and decode it only once.
    if (s->decodedBlock == p.block) return StatusOk;
    // Cleared before the buffers are overwritten, so that a failure below cannot leave the old
    // number on top of new or partial bytes.
    s->decodedBlock = UINT64_MAX;
    const KovraFrameParams &params = ParamsOf(s, p);
    int32_t status = StatusOk;
    if (!s->block.reserve(p.blockLen) || !s->decoded.reserve(p.decodedLen)) status = StatusFrameOutOfMemory;
    if (status == StatusOk) status = ReadExactly(s, p.inputOffset, s->block.data, p.blockLen);
    size_t blockLen = 0;
    uint32_t decoded = 0;
    // When the map came from an index, this is the first look at the block's own header. It also
    // catches a source whose bytes changed after mapping.
    if (status == StatusOk &&
        (KovraFrameReadBlockHeader(&blockLen, &decoded, s->block.data, p.blockLen, &params) != StatusOk ||
         blockLen != p.blockLen || decoded != p.decodedLen))
        status = StatusFrameBlockHeader;
    size_t outLen = p.decodedLen;
    if (status == StatusOk)
        status = KovraFrameDecodeBlock(s->decoded.data, &outLen, s->block.data, p.blockLen, &params);
    if (status != StatusOk) {
        if (location) {
            *location = KovraFrameLocation{};
            location->status = status;
            location->part = KovraFramePartBlock;
            location->frame = p.frame;
            const KovraFrameBlockPlace *places = Places(s);
            // The map numbers blocks from 0 across the file, while a location counts from 1 within
            // the frame. If the frame's first block is 5 in the map, block 7 is reported as 7 - 5
            // + 1 = 3.
            uint64_t first = p.block;
            while (first > 0 && places[first - 1].frame == p.frame) --first;
            location->block = p.block - first + 1;
            location->inputOffset = p.inputOffset;
            location->contentOffset = p.contentOffset;
            location->params = params;
        }
        return status;
    }
    s->decodedBlock = p.block;
    return StatusOk;
}

}  // namespace

extern "C" KovraFrameSeeker *KovraFrameSeekerCreate(const KovraFrameSource *source, int32_t *status,
                                                    KovraFrameLocation *location) {
    int32_t ignored;
    if (!status) status = &ignored;
    if (!source || !source->readAt) {
        *status = StatusInvalidArgument;
        return nullptr;
    }
    void *memory = std::malloc(sizeof(KovraFrameSeeker));
    auto *s = memory ? new (memory) KovraFrameSeeker : nullptr;
    if (!s) {
        *status = StatusFrameOutOfMemory;
        return nullptr;
    }
    // The struct is copied, but its context pointer is used by every later read, so what it points
    // to must outlive the seeker.
    s->source = *source;
    *status = Map(s);
    if (*status != StatusOk) {
        // Has to be copied out before the seeker that holds it is freed.
        if (location) *location = s->where;
        KovraFrameSeekerFree(s);
        return nullptr;
    }
    return s;
}

extern "C" void KovraFrameSeekerFree(KovraFrameSeeker *seeker) {
    if (!seeker) return;
    // The memory came from malloc with placement new, so the destructor is called by hand and free
    // takes the place of delete.
    seeker->~KovraFrameSeeker();
    std::free(seeker);
}

extern "C" int32_t KovraFrameSeekerGetInfo(const KovraFrameSeeker *s, KovraFrameSeekerInfo *info) {
    if (!s || !info) return StatusInvalidArgument;
    // The sum of the blocks' decoded sizes, so it is known even when no frame header states a
    // content size.
    info->contentSize = s->contentSize;
    info->blocks = s->blocks;
    info->frames = s->frames;
    info->fromIndex = s->fromIndex ? 1 : 0;
    info->largestBlock = s->largestBlock;
    return StatusOk;
}

extern "C" int32_t KovraFrameSeekerFind(const KovraFrameSeeker *s, uint64_t offset,
                                        KovraFrameBlockPlace *place) {
    // PlaceOf needs an offset inside the content, so the position just past the last byte is
    // refused as well.
    if (!s || !place || offset >= s->contentSize) return StatusInvalidArgument;
    *place = PlaceOf(s, offset);
    return StatusOk;
}

extern "C" int32_t KovraFrameSeekerRead(KovraFrameSeeker *s, uint64_t offset, uint8_t *dst, size_t *dstLen,
                                        KovraFrameLocation *location) {
    if (!s || !dstLen || (!dst && *dstLen)) return StatusInvalidArgument;
    const size_t capacity = *dstLen;
    size_t produced = 0;
    // Reading at or past the end of the content is no error: it yields 0 bytes, and a read that
    // crosses the end yields what there is.
    while (produced < capacity && offset < s->contentSize) {
        const KovraFrameBlockPlace &p = PlaceOf(s, offset);
        // *dstLen is not updated on this path, though dst may already hold the content of earlier
        // blocks.
        if (const int32_t status = LoadBlock(s, p, location)) return status;
        // Only the first block can be entered midway. Reading 100000 bytes from 70000 with 64 KiB
        // blocks starts 4464 bytes into the block at 65536, takes its last 61072 bytes, then 38928
        // from the start of the next.
        const size_t within = size_t(offset - p.contentOffset);
        const size_t left = p.decodedLen - within;
        const size_t n = left < capacity - produced ? left : capacity - produced;
        std::memcpy(dst + produced, s->decoded.data + within, n);
        produced += n;
        offset += n;
    }
    *dstLen = produced;
    return StatusOk;
}
