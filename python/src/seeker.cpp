/*
 * Gives Python random access to framed data held in a file object. The constructor hands the
 * library a read callback and builds its seeker; find maps a content offset to a block, and
 * readInto decodes from an offset into the caller's buffer. For file bytes the library calls back
 * readAt, which uses the file object under the GIL. A Python error raised there is parked in
 * error_ while the library unwinds, and rethrowStop raises it once the call has returned.
 */
#include "seeker.h"

#include "kovra32_seek.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

namespace kovra::python {
namespace {

// The library's value for "the callback stopped the call": none of its codes.
constexpr int32_t kStopped = -1;

// The library decodes with the GIL released; its reads of the file take the
// GIL back, call the file object, and keep a Python error to raise after.
class FrameSeeker {
public:
    // The frames lie in file from byte `base` on, for `size` bytes.
    FrameSeeker(pyb::object file, uint64_t base, uint64_t size) : file_(std::move(file)), base_(base) {
        // The callback context is this object's own address, so the object must stay where it was
        // built for as long as the seeker may read.
        KovraFrameSource source{this, &FrameSeeker::readAt, size};
        int32_t status = StatusOk;
        KovraFrameLocation where{};
        KovraFrameSeeker *made = nullptr;
        {
            pyb::gil_scoped_release unlocked;
            made = KovraFrameSeekerCreate(&source, &status, &where);
        }
        // This comes before the other checks because kStopped is no library code and has no text
        // or location to report. It also has to run after the block above, with the GIL held
        // again.
        rethrowStop(status);
        if (!made) {
            if (where.status == StatusOk)
                fail(status);
            failAt(where);
        }
        seeker_.reset(made);
        KovraFrameSeekerGetInfo(made, &info_);
    }

    uint64_t contentSize() const { return info_.contentSize; }
    uint64_t blocks() const { return info_.blocks; }
    bool fromIndex() const { return info_.fromIndex != 0; }
    uint32_t largestBlock() const { return info_.largestBlock; }

    // (block from 0, content offset, decoded length) of the block holding offset.
    pyb::tuple find(uint64_t offset) const {
        KovraFrameBlockPlace place{};
        if (KovraFrameSeekerFind(seeker_.get(), offset, &place) != StatusOk)
            fail(StatusInvalidArgument, {}, "the offset is at or past the end of the content");
        return pyb::make_tuple(place.block, place.contentOffset, place.decodedLen);
    }

    // len goes in as the room in out and comes back as the count returned to Python. The view
    // outlives the unlocked block, so the buffer stays exported while the library writes to it.
    size_t readInto(uint64_t offset, pyb::handle out) {
        const ByteView view(out, true);
        size_t len = view.size();
        KovraFrameLocation where{};
        int32_t status = StatusOk;
        {
            pyb::gil_scoped_release unlocked;
            status = KovraFrameSeekerRead(seeker_.get(), offset, view.data(), &len, &where);
        }
        rethrowStop(status);
        if (status != StatusOk)
            failAt(where);
        return len;
    }

private:
    static int32_t readAt(void *context, uint64_t offset, uint8_t *buffer, size_t len, size_t *got) {
        auto &self = *static_cast<FrameSeeker *>(context);
        pyb::gil_scoped_acquire locked;
        try {
            // The library's offsets count from the start of the frames: with base 100, offset 40
            // seeks to byte 140 of the file.
            self.file_.attr("seek")(self.base_ + offset);
            size_t filled = 0;
            // A file object may give fewer bytes than asked before its end.
            while (filled < len) {
                const pyb::object piece = self.file_.attr("read")(len - filled);
                const ByteView bytes(piece, false);
                // An empty piece means the end of the file. The call still succeeds, and *got,
                // then below len, tells the library how much there was.
                if (bytes.size() == 0)
                    break;
                // The min keeps a file object that returns more than it was asked for from writing
                // past the library's buffer.
                const size_t n = std::min(bytes.size(), len - filled);
                std::memcpy(buffer + filled, bytes.data(), n);
                filled += n;
            }
            *got = filled;
            return 0;
        } catch (pyb::error_already_set &) {
            self.error_ = std::current_exception();
            return kStopped;
        }
    }

    void rethrowStop(int32_t status) {
        if (status == kStopped && error_) {
            std::exception_ptr error = error_;
            // Cleared before the throw, so that a later stop cannot raise this old error again.
            error_ = nullptr;
            std::rethrow_exception(error);
        }
    }

    struct Free {
        void operator()(KovraFrameSeeker *s) const { KovraFrameSeekerFree(s); }
    };

    // Declared ahead of seeker_ and so destroyed after it: the file object is still held while the
    // seeker is freed.
    pyb::object file_;
    uint64_t base_;
    std::unique_ptr<KovraFrameSeeker, Free> seeker_;
    KovraFrameSeekerInfo info_{};
    std::exception_ptr error_;
};

}  // namespace

void registerSeeker(pyb::module_ &m) {
    pyb::class_<FrameSeeker>(m, "FrameSeeker",
                             "Random access to the content of the frames in a seekable binary file object.")
        .def(pyb::init<pyb::object, uint64_t, uint64_t>(), pyb::arg("file"), pyb::arg("base"), pyb::arg("size"))
        .def_property_readonly("content_size", &FrameSeeker::contentSize)
        .def_property_readonly("blocks", &FrameSeeker::blocks)
        .def_property_readonly("from_index", &FrameSeeker::fromIndex)
        .def_property_readonly("largest_block", &FrameSeeker::largestBlock)
        .def("find", &FrameSeeker::find, pyb::arg("offset"))
        .def("read_into", &FrameSeeker::readInto, pyb::arg("offset"), pyb::arg("out"));
}

}  // namespace kovra::python
