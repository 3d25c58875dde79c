// KovraEncodeLevel: the levels' settings, the layout of their workspace, and
// the checks made before anything is written.
#include <cstring>

#include "kovra32.h"
#include "level_chains.h"
#include "level_common.h"

namespace kovra::levels {
namespace {

// 1-3 greedy, 4-6 lazy, 7-9 optimal parse.
constexpr LevelConfig kLevels[9] = {
    {Parse::Greedy, 14, 1, 2, 0, 0, 0},
    {Parse::Greedy, 16, 1, 5, 0, 0, 0},
    {Parse::Greedy, 16, 2, 6, 0, 0, 0},
    {Parse::Lazy, 16, 0, 0, 4, 32, 1},
    {Parse::Lazy, 16, 0, 0, 8, 32, 1},
    {Parse::Lazy, 17, 0, 0, 32, 64, 1},
    {Parse::Optimal, 17, 0, 0, 8, 48, 0},
    {Parse::Optimal, 17, 0, 0, 32, 128, 0},
    {Parse::Optimal, 17, 0, 0, 128, 512, 0},
};

constexpr uint32_t kChainWords = 1u << kChainBits;

// Greedy levels: the hash table. Chain levels: the heads, then the newest
// position per three-byte hash.
uint32_t headWords(const LevelConfig &cfg) {
    if (cfg.parse == Parse::Greedy) return (1u << cfg.hashBits) * cfg.ways;
    return (1u << cfg.hashBits) + kRecentWords;
}

uint32_t workspaceBytes(const LevelConfig &cfg) {
    uint32_t words = headWords(cfg);
    if (cfg.parse != Parse::Greedy) words += kChainWords;
    if (cfg.parse == Parse::Optimal) words += optimalPlanWords(cfg.nice);
    return words * sizeof(uint32_t);
}

int32_t encodeAt(uint8_t *dst, uint32_t *dstLen, const uint8_t *src, uint32_t srcLen,
                 const LevelConfig &cfg, uint32_t *words) {
    TokenSink out(dst, *dstLen, src, srcLen);
    if (!out.start()) return StatusOutputFull;
    int32_t status;
    uint32_t *head = words;
    uint32_t *chain = words + headWords(cfg);
    if (cfg.parse == Parse::Greedy) {
        // Every entry position 0: a candidate like any other, checked
        // against the input before use.
        std::memset(head, 0, headWords(cfg) * sizeof(uint32_t));
        status = encodeGreedy(out, src, srcLen, cfg, head);
    } else {
        std::memset(head, 0xFF, headWords(cfg) * sizeof(uint32_t));  // kNone
        status = cfg.parse == Parse::Lazy
                     ? encodeLazy(out, src, srcLen, cfg, head, chain)
                     : encodeOptimal(out, src, srcLen, cfg, head, chain, chain + kChainWords);
    }
    if (status != StatusOk) return status;
    uint32_t length = 0;
    if (!out.finish(length)) return StatusOutputFull;
    *dstLen = length;
    return StatusOk;
}

}  // namespace
}  // namespace kovra::levels

using kovra::levels::kLevels;

extern "C" uint32_t KovraEncodeLevelWorkspaceSize(int32_t level) {
    if (level == KovraLevelExact) return KovraEncodeFastWorkspaceSize();
    if (level < KovraLevelFastest || level > KovraLevelBest) return 0;
    return kovra::levels::workspaceBytes(kLevels[level - 1]);
}

extern "C" int32_t KovraEncodeLevel(uint8_t *dst, uint32_t *dstLen, const uint8_t *src,
                                    uint32_t srcLen, int32_t level, void *workspace,
                                    uint32_t workspaceSize) {
    const uint32_t needed = KovraEncodeLevelWorkspaceSize(level);
    if (!dst || !dstLen || !src || srcLen > uint32_t(KovraMaxInput) || needed == 0 ||
        !workspace || reinterpret_cast<uintptr_t>(workspace) % 8 != 0 || workspaceSize < needed)
        return StatusInvalidArgument;
    if (level == KovraLevelExact) return KovraEncodeFast(dst, dstLen, src, srcLen, workspace);
    return kovra::levels::encodeAt(dst, dstLen, src, srcLen, kLevels[level - 1],
                                   static_cast<uint32_t *>(workspace));
}
