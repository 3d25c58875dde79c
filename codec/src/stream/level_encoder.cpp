// KovraEncodeLevel: the levels' settings, the layout of their workspace, and
// the checks made before anything is written.
#include <cstring>

#include "kovra32.h"
#include "level_chains.h"
#include "level_common.h"

namespace kovra::levels {
namespace {

// The curve, fastest first; each level gives a smaller output than the one
// before and takes more time. 1: one table over five-byte prefixes,
// searched two positions at a time. 2: a second table over eight-byte
// prefixes finds the long repeats far back, which pay most. 3, 4: lazy
// matching over the two tables, with one and two candidates per entry.
// 2 to 4 enter a few positions inside each match (4, 16, 32), so that later
// repeats of its middle are found.
// 2 to 4 also keep a small table over three-byte prefixes, probed where
// the others miss, for the short near repeats of numeric data. Level 4
// keeps the smaller long table: with the larger one it would pass level 5.
// 5, 6: lazy matching over hash chains. 7-9: a shortest-path parse over
// hash chains of growing depth.
constexpr LevelConfig kLevels[9] = {
    {.parse = Parse::Greedy, .hashBits = 15, .longBits = 0, .nearBits = 0, .skipShift = 5, .minMatch = 5, .ways = 1,
     .enterInside = 0, .depth = 0, .nice = 0, .lookahead = 0},
    {.parse = Parse::Greedy, .hashBits = 16, .longBits = 18, .nearBits = 12, .skipShift = 6, .minMatch = 4, .ways = 1,
     .enterInside = 4, .depth = 0, .nice = 0, .lookahead = 0},
    {.parse = Parse::Greedy, .hashBits = 17, .longBits = 18, .nearBits = 12, .skipShift = 7, .minMatch = 4, .ways = 1,
     .enterInside = 16, .depth = 0, .nice = 64, .lookahead = 1},
    {.parse = Parse::Greedy, .hashBits = 17, .longBits = 17, .nearBits = 12, .skipShift = 7, .minMatch = 4, .ways = 2,
     .enterInside = 32, .depth = 0, .nice = 64, .lookahead = 1},
    {.parse = Parse::Lazy, .hashBits = 17, .longBits = 0, .nearBits = 0, .skipShift = 0, .minMatch = 4, .ways = 1,
     .enterInside = 0, .depth = 16, .nice = 64, .lookahead = 1},
    {.parse = Parse::Lazy, .hashBits = 17, .longBits = 0, .nearBits = 0, .skipShift = 0, .minMatch = 4, .ways = 1,
     .enterInside = 0, .depth = 32, .nice = 64, .lookahead = 1},
    {.parse = Parse::Optimal, .hashBits = 17, .longBits = 0, .nearBits = 0, .skipShift = 0, .minMatch = 4, .ways = 1,
     .enterInside = 0, .depth = 8, .nice = 48, .lookahead = 0},
    {.parse = Parse::Optimal, .hashBits = 17, .longBits = 0, .nearBits = 0, .skipShift = 0, .minMatch = 4, .ways = 1,
     .enterInside = 0, .depth = 32, .nice = 128, .lookahead = 0},
    {.parse = Parse::Optimal, .hashBits = 17, .longBits = 0, .nearBits = 0, .skipShift = 0, .minMatch = 4, .ways = 1,
     .enterInside = 0, .depth = 512, .nice = 512, .lookahead = 0},
};

constexpr uint32_t kChainWords = 1u << kChainBits;

// Greedy levels: the short-prefix table, then the long one. Chain levels:
// the heads, then the newest position per three-byte hash. Each at its
// largest; a call uses the part its input needs.
uint32_t headWords(const LevelConfig &cfg) {
    if (cfg.parse == Parse::Greedy)
        return (1u << cfg.hashBits) + (cfg.longBits ? 1u << cfg.longBits : 0) +
               (cfg.nearBits ? 1u << cfg.nearBits : 0);
    return (1u << cfg.hashBits) + kRecentWords;
}

// Must add up the same regions that encodeAt carves out, in the same order: heads, links, plan.
// Level 9 needs 147,456 + 524,288 + 23,050 = 694,794 words, or 2,779,176 bytes.
uint32_t workspaceBytes(const LevelConfig &cfg) {
    uint32_t words = headWords(cfg);
    if (cfg.parse != Parse::Greedy) words += kChainWords;
    if (cfg.parse == Parse::Optimal) words += optimalPlanWords(cfg.nice);
    return words * sizeof(uint32_t);
}

int32_t encodeFast(TokenSink &out, const uint8_t *src, uint32_t n, const LevelConfig &cfg, uint32_t *words) {
    const FastTables tables{.shortTable = words,
                            .shortBits = tableBits(n, cfg.hashBits),
                            .longTable = words + (1u << cfg.hashBits),
                            .longBits = cfg.longBits ? tableBits(n, cfg.longBits) : 0,
                            .nearTable = words + (1u << cfg.hashBits) + (cfg.longBits ? 1u << cfg.longBits : 0),
                            .nearBits = cfg.nearBits ? tableBits(n, cfg.nearBits) : 0};
    // Every entry position 0: a candidate like any other, checked against
    // the input before use.
    std::memset(tables.shortTable, 0, sizeof(uint32_t) << tables.shortBits);
    std::memset(tables.longTable, 0, sizeof(uint32_t) << tables.longBits);
    if (tables.nearBits) std::memset(tables.nearTable, 0, sizeof(uint32_t) << tables.nearBits);
    return encodeGreedy(out, src, n, cfg, tables);
}

int32_t encodeChained(TokenSink &out, const uint8_t *src, uint32_t n, const LevelConfig &cfg, uint32_t *words) {
    const unsigned headBits = tableBits(n, cfg.hashBits);
    const unsigned recentBits = tableBits(n, kRecentBits);
    uint32_t *head = words;
    uint32_t *chain = words + headWords(cfg);
    std::memset(head, 0xFF, sizeof(uint32_t) * ((1u << headBits) + (1u << recentBits)));  // kNone
    if (cfg.parse == Parse::Lazy) return encodeLazy(out, src, n, cfg, head, headBits, recentBits, chain);
    return encodeOptimal(out, src, n, cfg, head, headBits, recentBits, chain, chain + kChainWords);
}

// After the level's last token: the final stall's stored run, and the
// input after it as literals, until no stall is left to cut. Each stored run
// carries at least 64 bytes, so this ends. False when the output is full.
bool writeFinalStall(TokenSink &out, uint32_t n) {
    for (;;) {
        const Put cut = out.cutFinalStall();
        if (cut != Put::Rewound) return cut == Put::GoOn;
        for (uint32_t p = out.resume(); p < n;) {
            const Put r = out.literals(p, n);
            if (r == Put::Full) return false;
            p = r == Put::Rewound ? out.resume() : n;
        }
    }
}

int32_t encodeAt(uint8_t *dst, uint32_t *dstLen, const uint8_t *src, uint32_t srcLen,
                 const LevelConfig &cfg, uint32_t *words) {
    TokenSink out(dst, *dstLen, src, srcLen);
    if (!out.start()) return StatusOutputFull;
    const int32_t status = cfg.parse == Parse::Greedy ? encodeFast(out, src, srcLen, cfg, words)
                                                      : encodeChained(out, src, srcLen, cfg, words);
    if (status != StatusOk) return status;
    if (!writeFinalStall(out, srcLen)) return StatusOutputFull;
    uint32_t length = 0;
    if (!out.finish(length)) return StatusOutputFull;
    *dstLen = length;
    return StatusOk;
}

}  // namespace
}  // namespace kovra::levels

using kovra::levels::kLevels;

// Returns 0 for an unknown level, which KovraEncodeLevel relies on to reject it.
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
    if (level == KovraLevelExact) return KovraEncodeFastSized(dst, dstLen, src, srcLen, workspace, workspaceSize);
    return kovra::levels::encodeAt(dst, dstLen, src, srcLen, kLevels[level - 1],
                                   static_cast<uint32_t *>(workspace));
}
