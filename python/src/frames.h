// Frames held whole in memory: written on several threads, read with every
// check, and failures named by block and offset as the kovra tool names them.
#pragma once

#include "support.h"

#include "kovra32_frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kovra::python {

// One block, or the end of a frame, as found by walking the headers.
struct FramePart {
    bool end = false;
    uint64_t number = 0;  // of the block within its frame, from 1
    uint64_t offset = 0;  // of its first byte in the data
    const uint8_t *data = nullptr;
    size_t length = 0;
    uint32_t decodedLength = 0;
    KovraFrameParams params{};
};

// The frames' layout, as far as it could be read, and the first fault of the
// layout itself: decoding reports that only after the blocks before it.
struct FramePlan {
    std::vector<FramePart> parts;
    uint64_t decodedSize = 0;
    std::optional<Failure> fault;
};

// Walks headers only; reads no block's data.
FramePlan planFrames(const uint8_t *src, size_t n);

// Where decoded bytes go: room(end) gives a buffer holding at least bytes
// [0, end), which may move between calls.
using OutputRoom = std::function<uint8_t *(size_t end)>;

// Decodes and checks every part in order, asking room for each block's bytes
// just before it decodes, so that output is taken only as blocks prove
// good; then raises the plan's fault if it has one. Needs no GIL.
void decodeFrames(const FramePlan &plan, const OutputRoom &room);

}  // namespace kovra::python
