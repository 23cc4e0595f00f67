// What the checks, the writer and the reader share: names in messages, and the names that
// Windows refuses.
#ifndef RAVELPOD_NAMES_H
#define RAVELPOD_NAMES_H

#include <cstdint>
#include <string>

#include <format/members.h>

namespace ravelpod {

// The setup script's name: the one that init writes, and the one that unpack gives the script.
constexpr char kScriptFileName[] = "setup.ini";

// The roles of members as list shows them and messages name them: the script, the uninstaller,
// and an entry of a list by its section and index ("Sys 0", "File 3").
constexpr char kScriptRole[] = "script";
constexpr char kUninstallerRole[] = "uninstaller";
std::string RoleName(format::MemberRole role, uint32_t entry);

// The length of the well-formed UTF-8 sequence of two or more bytes at s[i], or 0.
size_t Utf8Sequence(const std::string& s, size_t i);
// Whether that sequence, of n bytes, is a C1 control (U+0080 to U+009F), the only controls of
// two bytes or more.
inline bool IsC1Control(const std::string& s, size_t i, size_t n) {
  return n == 2 && static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

// s with every control character (C0, DEL and C1, as a byte or in UTF-8) as \xHH, so that a
// name taken from an installer cannot drive the terminal it is shown on; other characters in
// UTF-8 show as they are.
std::string Printable(const std::string& s);

// s in double quotes and Printable, as messages show names and values.
std::string Quote(const std::string& s);

// Why Windows would refuse `name` as a file name, or "".
std::string NameProblem(const std::string& name);

// Why the installer could not use app as the script's AppName, or "": with an uninstaller it
// names the uninstall log and the registry entry too, so it must then be a file name.
std::string AppNameProblem(const std::string& app, bool uninstaller);

}  // namespace ravelpod

#endif  // RAVELPOD_NAMES_H
