// Memory for an input read whole (see OpenedInput::readAllInto), grown in
// place by the system: anonymous pages moved by mremap, so that growing
// never holds the old and the new buffer at once, as a copy into a larger
// vector would (nearly twice the data at the last growth).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "kovra/opened_input.h"

namespace kovra {

class GrownBuffer final : public GrowableBuffer {
public:
    // onGrow(bytes), when given, is called before each growth with the bytes
    // it adds, and may wait or throw (to reserve them from a budget).
    explicit GrownBuffer(std::function<void(uint64_t)> onGrow = {});
    ~GrownBuffer();
    GrownBuffer(const GrownBuffer &) = delete;
    GrownBuffer &operator=(const GrownBuffer &) = delete;

    // Throws std::bad_alloc when the system gives no more.
    uint8_t *grow(size_t capacity) override;
    size_t capacity() const override { return length_; }
    uint8_t *data() const noexcept { return static_cast<uint8_t *>(base_); }

private:
    std::function<void(uint64_t)> onGrow_;
    void *base_ = nullptr;
    size_t length_ = 0;
};

}  // namespace kovra
