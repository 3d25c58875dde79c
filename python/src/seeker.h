// kovra._kovra.FrameSeeker: random access over a seekable binary file object
// through the library's seeker (kovra32_seek.h), for kovra.open's seek.
#pragma once

#include "support.h"

namespace kovra::python {

void registerSeeker(pyb::module_ &m);

}  // namespace kovra::python
