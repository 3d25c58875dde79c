// The encoder's main loop: greedy, single pass, one token per step, with the
// writer's group end able to send the search back after a stored run.
#include "kovra32.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "encode_modes.h"
#include "match_finder.h"
#include "overlap.h"
#include "writer.h"

namespace kovra {
namespace {

constexpr uint32_t kTableEntries = 2 * kHashSize;
// Only this many positions of a match enter the tables, so long matches
// cost a bounded amount of table work.
constexpr uint32_t kMaxInsertsPerMatch = 56;

void *FillBytes(void *dst, uint8_t value, size_t count) { return std::memset(dst, value, count); }

bool worthAMatch(const Match &m, uint32_t p) {
    if (m.length < 3) return false;
    // A 20-bit offset code is too dear for a 3-byte match.
    return !(p > kNearRegimeEnd && m.offset > kLargestShortFarOffset && m.length == 3);
}

// The writer stores into dst while the search still reads src, so the two may
// not share a byte.
bool validArguments(const uint8_t *dst, const uint32_t *dstLen, const uint8_t *src,
                    uint32_t srcLen) {
    return dstLen && dst && src && srcLen <= uint32_t(KovraMaxInput) &&
           !buffersOverlap(dst, *dstLen, src, srcLen);
}

// The tables are cleared and written during the call: they may share no byte
// with the buffers either.
bool workspaceApart(const void *workspace, size_t size, const uint8_t *dst,
                    const uint32_t *dstLen, const uint8_t *src, uint32_t srcLen) {
    return !buffersOverlap(workspace, size, src, srcLen) &&
           !(dstLen && buffersOverlap(workspace, size, dst, *dstLen));
}

// The main loop, over either finder.
template <class Finder>
int32_t encode(uint8_t *dst, uint32_t *dstLen, const uint8_t *src, uint32_t srcLen,
               Finder &finder) {
    Writer out(dst, *dstLen, src, srcLen);
    if (!out.start()) return StatusOutputFull;
    if (srcLen) finder.insertFirst();

    uint32_t p = 1;
    while (p < srcLen) {
        const Match m = finder.find(p);
        const bool isMatch = worthAMatch(m, p);
        const uint32_t covered = isMatch ? m.length : 1;
        if (!(isMatch ? out.match(m.offset, m.length, p) : out.literal(src[p])))
            return StatusOutputFull;

        if (out.groupComplete()) {
            uint32_t resume = 0;
            const GroupEnd e = out.groupEnd(p, covered, resume);
            if (e == GroupEnd::OutputFull) return StatusOutputFull;
            if (e == GroupEnd::StoredRun) {
                // The token just written was given up with the rest; its
                // positions are not inserted.
                finder.storedRun(resume, p);
                p = resume;
                continue;
            }
        }

        finder.insert(p, std::min(covered, kMaxInsertsPerMatch));
        p += covered;
    }

    uint32_t length = 0;
    if (!out.finish(length)) return StatusOutputFull;
    *dstLen = length;
    return StatusOk;
}

bool usableWorkspace(const void *workspace) {
    return workspace && reinterpret_cast<uintptr_t>(workspace) % alignof(uint64_t) == 0;
}

int32_t encodePlain(uint8_t *dst, uint32_t *dstLen, const uint8_t *src, uint32_t srcLen,
                    int32_t *tables) {
    if (!validArguments(dst, dstLen, src, srcLen)) return StatusInvalidArgument;
    FillBytes(tables, 0xFF, kTableEntries * sizeof(int32_t));  // every entry -1
    ChainFinder finder(src, srcLen, tables, tables + kHashSize);
    return encode(dst, dstLen, src, srcLen, finder);
}

}  // namespace

int32_t encodeWithMode(uint8_t *dst, uint32_t *dstLen, const uint8_t *src, uint32_t srcLen,
                       void *workspace, SearchMode mode, SearchStats *stats) {
    if (!usableWorkspace(workspace) ||
        !workspaceApart(workspace, KovraEncodeFastWorkspaceSize(), dst, dstLen, src, srcLen))
        return StatusInvalidArgument;
    auto *tables = static_cast<int32_t *>(workspace);
    if (mode == SearchMode::Plain) return encodePlain(dst, dstLen, src, srcLen, tables);
    if (!validArguments(dst, dstLen, src, srcLen)) return StatusInvalidArgument;
    FillBytes(tables, 0xFF, kTableEntries * sizeof(int32_t));  // every entry -1
    IndexedFinder finder(src, srcLen, tables, tables + kHashSize,
                         IndexTables::layOut(tables + kTableEntries), mode);
    const int32_t status = encode(dst, dstLen, src, srcLen, finder);
    if (stats && status == StatusOk) *stats = finder.stats();
    return status;
}

}  // namespace kovra

extern "C" uint32_t KovraEncodeWorkspaceSize(void) {
    return kovra::kTableEntries * sizeof(int32_t);
}

extern "C" int32_t KovraEncodeWithWorkspace(uint8_t *dst, uint32_t *dstLen, const uint8_t *src,
                                            uint32_t srcLen, void *workspace) {
    if (!workspace || reinterpret_cast<uintptr_t>(workspace) % alignof(int32_t) ||
        !kovra::workspaceApart(workspace, KovraEncodeWorkspaceSize(), dst, dstLen, src, srcLen))
        return StatusInvalidArgument;
    return kovra::encodePlain(dst, dstLen, src, srcLen, static_cast<int32_t *>(workspace));
}

extern "C" uint32_t KovraEncodeFastWorkspaceSize(void) {
    return uint32_t(kovra::kTableEntries * sizeof(int32_t) + kovra::IndexTables::kBytes);
}

extern "C" int32_t KovraEncodeFastSized(uint8_t *dst, uint32_t *dstLen, const uint8_t *src,
                                        uint32_t srcLen, void *workspace, uint32_t workspaceSize) {
    if (workspaceSize < KovraEncodeFastWorkspaceSize()) return StatusInvalidArgument;
    return kovra::encodeWithMode(dst, dstLen, src, srcLen, workspace, kovra::SearchMode::Adaptive,
                                 nullptr);
}

extern "C" int32_t KovraEncodeFast(uint8_t *dst, uint32_t *dstLen, const uint8_t *src,
                                   uint32_t srcLen, void *workspace) {
    return KovraEncodeFastSized(dst, dstLen, src, srcLen, workspace, KovraEncodeFastWorkspaceSize());
}

extern "C" int32_t KovraEncode(uint8_t *dst, uint32_t *dstLen, const uint8_t *src,
                               uint32_t srcLen) {
    int32_t tables[kovra::kTableEntries];  // 256 KiB, this call's alone
    return kovra::encodePlain(dst, dstLen, src, srcLen, tables);
}
