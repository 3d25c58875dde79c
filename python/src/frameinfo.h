// kovra.frame_info: what a frame's header says, read by the library.
#pragma once

#include "support.h"

namespace kovra::python {

// Adds frame_header(data) -> (content size or None, block size, block
// checksums, header size, index) to the module; kovra.frame_info wraps it.
void registerFrameInfo(pyb::module_ &m);

}  // namespace kovra::python
