// JSON text for the command line's machine-readable output.
#ifndef RAVELPOD_JSON_H
#define RAVELPOD_JSON_H

#include <string>

namespace ravelpod {

// s as a JSON string, quotes included. Valid UTF-8 passes as it is; any other
// byte is taken as Latin-1, as a name from a Windows script may be.
std::string JsonString(const std::string& s);

}  // namespace ravelpod

#endif  // RAVELPOD_JSON_H
