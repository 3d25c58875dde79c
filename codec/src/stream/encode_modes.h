// The encoder with its search mode chosen by the caller. KovraEncodeFast is
// the adaptive mode; tests and fuzzers fix the mode so that the plain walk
// and the index each run on every input and must give the same stream.
#pragma once

#include <cstdint>

#include "match_finder.h"

namespace kovra {

// workspace: KovraEncodeFastWorkspaceSize() bytes, aligned to 8. When stats
// is not null it receives what the searches did (on StatusOk only).
int32_t encodeWithMode(uint8_t *dst, uint32_t *dstLen, const uint8_t *src, uint32_t srcLen,
                       void *workspace, SearchMode mode, SearchStats *stats);

}  // namespace kovra
