// Standard streams: terminal checks and message lines.
#pragma once

#include <cstdint>
#include <string>

namespace kovra {
class FileError;
}

namespace kovra::cli {

bool isTerminal(int fd);

// A file name as messages show it: as it is, unless it holds control
// characters (a newline would split the message in two) or bytes that are
// no UTF-8 character, which are written as the shell reads them, the way
// the GNU tools quote such names in a UTF-8 locale: 'a'$'\n''b'. The result holds none, so quoting it again changes nothing.
std::string quotedName(const std::string &name);

// How an input is named in messages: "stdin" for standard input, any other
// quoted by quotedName.
std::string displayName(const std::string &input);

// "kovra: NAME: cause (status N)\n", the status only for codec results.
std::string errorLine(const std::string &name, const std::string &cause, int32_t status = 0);
std::string errorLine(const FileError &error);

}  // namespace kovra::cli
