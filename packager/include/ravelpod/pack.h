// Checking setup scripts, and building, reading and unpacking installers: the
// stub's executable image, then the members (each file compressed as an SZDD
// member) in the member order, then the trailer, as format/installer.h and
// format/members.h lay them out.
#ifndef RAVELPOD_PACK_H
#define RAVELPOD_PACK_H

#include <format/installer.h>
#include <format/members.h>
#include <format/signature.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ravelpod {

constexpr size_t kValueLimit = format::kScriptValueChars;  // characters of a value the installer reads
constexpr size_t kNameLimit = 259;    // characters of a file name or a path
constexpr uint64_t kInstallerLimit = format::kInstallerLimit;  // largest installer file
constexpr uint32_t kEntryLimit = 100000;           // entries per list section
// Members an installer can hold: the script, the uninstaller, the Sys and File lists.
constexpr uint64_t kMemberLimit = 2 + 2 * uint64_t(kEntryLimit);

// The stub and the uninstaller that come with the kit, by their file names.
constexpr char kKitStub[] = "stub.exe";
constexpr char kKitUninstaller[] = "RavelUninstall.exe";

// ---- The checks (check.cpp) ----

struct Issue {
  bool warning = false;
  std::string text;  // "setup.ini: [File] 2 "a.dll": no such file in /src"
  bool note = false;  // information only, neither an error nor a warning
};

struct PlannedMember {
  std::string role;    // "script", "uninstaller", "Sys 0", "File 3"
  std::string name;    // the name the script gives it (the script's own file name for the script)
  std::string source;  // the file to pack
  uint64_t size = 0;   // the bytes of it that are packed
  uint64_t skip = 0;   // bytes at its start that are not (a script's byte-order mark)
};

struct Plan {
  std::vector<PlannedMember> members;
  std::vector<Issue> issues;
  bool ok() const;
  // The errors, one a line; empty when there are none.
  std::string ErrorText() const;
};

// Reads the setup script and checks it and the files it names, looked up in
// from_dir (the script's folder when empty). An uninstaller named as the kit's
// that from_dir lacks is taken from kit_uninstaller, when given, with a note.
// Writes nothing.
Plan PlanPackage(const std::string& script_path, const std::string& from_dir = "",
                 const std::string& kit_uninstaller = "");

// ---- The writer (write.cpp) ----

struct PackOptions {
  std::string script;
  std::string output;    // the script's folder and name with ".exe" when empty
  std::string stub;
  std::string from_dir;  // the script's folder when empty
  std::string kit_uninstaller;  // the kit's uninstaller, for a script that names it
  // Threads that compress (0: one per core). Above 1, each takes the next
  // member, largest first, or a segment of a member of 1 MiB or more, which
  // all of them search together.
  unsigned threads = 0;
  // A signing command with {in} and {out}, run on the uninstaller before it is packed and on
  // the finished installer; "" to sign nothing.
  std::string sign;
  // Called on the calling thread, now and then, with bytes compressed so far.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// What a successful Pack wrote.
struct PackSummary {
  std::string output;     // the installer
  size_t members = 0;
  uint64_t stored = 0;    // the members' bytes as stored
  uint64_t expanded = 0;  // the same expanded
  uint64_t file_size = 0;
};

// Checks, compresses the members in parallel and writes the installer through
// a temporary file beside the output, renamed into place at the end; the
// members stream out in order, with at most 16 MiB of compressed bytes held
// for later ones, whatever the payload. Returns
// the empty text on success, else every error, one a line; *issues (when
// given) receives the warnings and errors, and *summary (when given) what was
// written. On failure the output is untouched.
std::string Pack(const PackOptions& options, std::vector<Issue>* issues = nullptr,
                 PackSummary* summary = nullptr);

// Every check that Pack makes before it writes: the script and its files, the
// stub, the size of the whole, the output's folder. Writes nothing; *stub (when
// given) receives the stub's bytes.
Plan CheckPack(const PackOptions& options, std::vector<uint8_t>* stub = nullptr);
// The installer that Pack writes: the output, or the script's name with ".exe".
std::string OutputPath(const PackOptions& options);

// The short form of Pack.
std::string PackInstaller(const std::string& stub_path, const std::string& script_path,
                          const std::string& from_dir, const std::string& output_path);

// WithIntegrity: the layout that Pack writes, integrity record and padding included.
// PaddedAfterImage: the same with the padding after the stub's image, as older installers
// have it. Plain: stub, members and trailer alone, as installers were made before both.
enum class Layout { WithIntegrity, PaddedAfterImage, Plain };

// The installer bytes: stub, integrity record, the given member bytes as they are, padding and
// trailer (the record and the padding where the layout puts them). Members need not be valid,
// so damaged installers can be made.
std::vector<uint8_t> AssembleInstaller(const std::vector<uint8_t>& stub,
                                       const std::vector<std::vector<uint8_t>>& members,
                                       Layout layout = Layout::WithIntegrity);
// AssembleInstaller written to output_path atomically. Returns an error text or "".
std::string WriteInstaller(const std::string& output_path, const std::vector<uint8_t>& stub,
                           const std::vector<std::vector<uint8_t>>& members);

// Writes bytes to path through a temporary file beside it. Returns an error text or "".
std::string WriteFileAtomic(const std::string& path, const uint8_t* data, size_t size);
// Reads a whole file. Returns an error text or "".
std::string ReadWholeFile(const std::string& path, std::vector<uint8_t>* out);

// ---- The reader (read.cpp), which `list` and `unpack` share ----

// The roles and names of an installer's members as its script gives them
// (script text as stored in member 0), for `count` members; members past what
// the script names get the role "unused".
std::vector<PlannedMember> MemberRoles(const std::string& script_text, size_t count);

struct Trailer {
  uint32_t payload_start = 0;
  uint32_t member_count = 0;
  std::vector<uint32_t> sizes;
};

struct MemberReport {
  uint32_t index = 0;
  uint64_t offset = 0;
  uint32_t stored = 0;
  uint32_t expanded = 0;  // from its header
  std::string role, name;
  std::string problem;    // empty when the member is sound
  bool crc_checked = false;  // the installer has an integrity record
  uint32_t crc = 0;          // the CRC-32 of the stored bytes
  uint32_t crc_recorded = 0; // what the record says, when checked
};

struct Inspection {
  uint64_t file_size = 0;
  format::CertificateTable certificate;  // the signer's, when there is one
  uint64_t payload_end = 0;  // where the trailer ends: the file's end, or the table's offset
  bool has_record = false;   // an integrity record lies before the payload
  uint64_t record_at = 0;
  bool trailer_ok = false;
  Trailer trailer;
  std::vector<MemberReport> members;
  std::vector<std::string> problems;  // everything that makes it damaged
  // A read that failed (or the opening of the file, or a file that is no regular one), what
  // could not be read and why: the installer is neither damaged nor sound, as nothing after
  // that read was checked.
  std::string read_error;
  std::string script;  // the setup script, when member 0 expands within its bound
  bool ok() const { return trailer_ok && problems.empty() && read_error.empty(); }
  // What is wrong, as messages say it: the failed read where one failed (nothing after it was
  // checked), else head, then each problem on a line of its own after two blanks.
  std::string Damage(const std::string& head) const;
};

// Reads the trailer and checks it against the file, then checks every member
// (header and a complete expansion) and names them from the script. A script
// that expands to more than format::kScriptMemberLimit bytes is a damage, and
// is never held whole.
Inspection InspectInstaller(const std::string& path);

// Expands every member into dir (created when missing) under its script name,
// the script as "setup.ini". Refuses before writing anything the names that
// Windows would refuse or take for another's (two that differ only in letter
// case are one), an AppName that pack refuses, and a name that dir already has
// (nothing is replaced); then reads the installer once, each member written
// under a temporary name as it is checked, and renames all into place only
// once every member has checked out, so that a damaged installer or a failed
// write leaves nothing (nor dir, if made here). A member that cannot be moved
// into place takes those before it away again, and the error names any that
// could not be removed. Returns an error text or "".
std::string UnpackInstaller(const std::string& path, const std::string& dir);

// ---- Signing (sign.cpp) ----

// "" when a signing command names both {in} and {out}, else why it cannot be used.
std::string SignCommandProblem(const std::string& command);
// The command with every {in} and {out} replaced by the paths, each quoted for the shell (and
// with ./ before one that starts with -).
std::string SignCommandLine(const std::string& command, const std::string& in, const std::string& out);
// Runs the command through /bin/sh, its output sent to stderr. "" once it has exited with 0
// and written out; else why not.
std::string RunSigner(const std::string& command, const std::string& in, const std::string& out);

// ---- Atomic writes (files.cpp) ----

// Makes an interrupted process (SIGINT, SIGTERM, SIGHUP) remove the temporary
// file that an atomic write has open, before it ends.
void RemoveTemporaryOnSignals();

}  // namespace ravelpod

#endif  // RAVELPOD_PACK_H
