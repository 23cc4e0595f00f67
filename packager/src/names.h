// What the checks, the writer and the reader share: names in messages, and the names that
// Windows refuses.
#ifndef RAVELPOD_NAMES_H
#define RAVELPOD_NAMES_H

#include <string>

namespace ravelpod {

// s in double quotes, as messages show names and values.
std::string Quote(const std::string& s);

// Why Windows would refuse `name` as a file name, or "".
std::string NameProblem(const std::string& name);

}  // namespace ravelpod

#endif  // RAVELPOD_NAMES_H
