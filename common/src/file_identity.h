// The identity of a file as the system describes it.
#pragma once

#include <sys/stat.h>

#include "kovra/files.h"

namespace kovra::detail {

inline FileIdentity identityOf(const struct stat &st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace kovra::detail
