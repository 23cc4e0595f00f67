// ravelpod: packs setup scripts and their files into installers, lists, checks
// and unpacks installers, and compresses and expands single SZDD files.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <format/integrity.h>

#include "files.h"
#include "json.h"
#include "names.h"
#include "ravelpod/ini.h"
#include "ravelpod/init.h"
#include "ravelpod/pack.h"
#include "szdd/szdd.h"

using namespace ravelpod;

namespace {

const char kUsage[] =
    "Usage: ravelpod COMMAND [ARGS...]\n"
    "\n"
    "Commands:\n"
    "  init DIR [--name NAME]  write DIR/setup.ini, a setup script for the files of DIR\n"
    "  pack SCRIPT.ini [-o OUT.exe] [--stub STUB.exe] [--from DIR] [-j N] [-q] [--sign CMD]\n"
    "                          check a setup script and pack it with its files into an installer\n"
    "  check SCRIPT.ini [...]  make every check of pack and write nothing (for CI)\n"
    "  list INSTALLER.exe [--json]  print the trailer and the members, and check them\n"
    "  unpack INSTALLER.exe DIR  expand every member into DIR under its script name\n"
    "  compress FILE...        compress each FILE into FILE_ (no FILE: stdin to stdout)\n"
    "  expand FILE...          expand each FILE_ back into FILE (no FILE: stdin to stdout)\n"
    "\n"
    "  ravelpod COMMAND --help  help for one command\n"
    "  ravelpod COMMAND -- NAME  a name after -- may start with '-'\n"
    "  ravelpod --version       the version, and the stub and uninstaller that pack uses\n"
    "\n"
    "Errors go to stderr. The exit status is 0 when the command did its work, 1 when\n"
    "it failed (a check, a damaged installer, a file that cannot be read or written,\n"
    "standard output that cannot be written), 2 for a wrong command line, with the\n"
    "command's usage on stderr.\n";

const char kPackHelp[] =
    "Usage: ravelpod pack SCRIPT.ini [-o OUT.exe] [--stub STUB.exe] [--from DIR] [-j N] [-q]\n"
    "                     [--sign 'COMMAND']\n"
    "\n"
    "Reads the setup script, checks it, and writes an installer: the stub, then the\n"
    "integrity record (a CRC-32 of each member), the members compressed (the script,\n"
    "the uninstaller when [Gen] Uninstall is set, the [Sys] entries, the [File]\n"
    "entries), then the padding to 8 bytes and the trailer. One line on stderr names\n"
    "the installer, its member count, the stored and expanded sizes and the ratio,\n"
    "and the file's size.\n"
    "\n"
    "  -o OUT.exe       the installer to write (default: the script's name with .exe)\n"
    "  --stub STUB.exe  the stub (default: the kit's, in ../share/ravelpod from the folder\n"
    "                   of ravelpod, else stub.exe beside it; ravelpod --version names it)\n"
    "  --from DIR       where the files are looked up by name (default: the script's folder)\n"
    "  -j N             compress on N threads, 1024 at most (default, or 0: one per\n"
    "                   core): each takes the next member in order, or a part of a\n"
    "                   member of 1 MiB or more, which all of them compress together\n"
    "  -q               no summary line, and no notes; warnings and errors still show\n"
    "  --sign 'COMMAND' sign the uninstaller before it is packed, and the installer:\n"
    "                   COMMAND runs through /bin/sh with {in} and {out} replaced by\n"
    "                   the file to sign and the signed file to write (a new name in\n"
    "                   a folder that only you can write in), each quoted for the\n"
    "                   shell; what it prints goes to stderr. A command that fails,\n"
    "                   writes no signed file or leaves a damaged installer fails the\n"
    "                   pack. For example, with osslsigncode:\n"
    "                   --sign 'osslsigncode sign -certs cert.pem -key key.pem\n"
    "                           -h sha256 -in {in} -out {out}'\n"
    "\n"
    "A script whose [Gen] Uninstall is RavelUninstall.exe gets the kit's uninstaller\n"
    "when the folder has no file of that name, with a note.\n"
    "\n"
    "Nothing is written when a check fails (ravelpod check makes the same checks\n"
    "alone); the installer is written under a temporary name and renamed into\n"
    "place, so an existing OUT stays as it was unless the pack succeeds. An OUT that\n"
    "is one of the files the installer is made from (the script, the stub, a member)\n"
    "is refused.\n";

const char kCheckHelp[] =
    "Usage: ravelpod check SCRIPT.ini [-o OUT.exe] [--stub STUB.exe] [--from DIR] [-q]\n"
    "                      [-j N] [--sign 'COMMAND']\n"
    "\n"
    "Makes every check that pack makes, with the same options and the same messages,\n"
    "and writes nothing: the exit status is 0 when every check passes, 1 when pack\n"
    "would refuse. What only the pack itself meets, a write that fails or a signing\n"
    "command's result, is not tried. -q drops the closing line and the notes.\n";

const char kInitHelp[] =
    "Usage: ravelpod init DIR [--name NAME]\n"
    "\n"
    "Writes DIR/setup.ini, a commented setup script for the files in DIR: each file\n"
    "a [File] entry, a shortcut for each .exe, the destination folder\n"
    "C:\\Program Files\\NAME, and the kit's uninstaller. NAME, the application's\n"
    "name, defaults to the name of DIR. Subfolders, and files whose names Windows\n"
    "refuses, are left out with a warning. What it writes packs as it is:\n"
    "  ravelpod pack DIR/setup.ini\n"
    "Nothing is written when DIR already has a setup.ini (in any letter case).\n";

const char kListHelp[] =
    "Usage: ravelpod list INSTALLER.exe [--json]\n"
    "\n"
    "Prints the trailer, the integrity record and the signer's certificate table\n"
    "(when there are), then one row per member: index, role, name from the setup\n"
    "script, stored and expanded sizes, ratio, and its CRC-32 check against the\n"
    "record (ok, BAD, or - without a record). Every member is expanded to check\n"
    "it; the exit status is 1 for a damaged installer, and for one that cannot be\n"
    "read, which is reported with the reason and nothing printed.\n"
    "\n"
    "  --json  the same as one JSON object, for scripts: installer, size, ok,\n"
    "          certificate (offset, size; null when unsigned), trailer (members,\n"
    "          payload_start, offset, size; null when unreadable), integrity\n"
    "          (offset, size; null without a record), members (index, role, name,\n"
    "          offset, stored, expanded, crc, crc_ok, problem), the stored and\n"
    "          expanded totals, and problems. Names that are not UTF-8 are read as\n"
    "          Latin-1.\n";

const char kUnpackHelp[] =
    "Usage: ravelpod unpack INSTALLER.exe DIR\n"
    "\n"
    "Expands every member into DIR (created when missing) under the name that the\n"
    "setup script gives it; the script itself becomes setup.ini. A name that DIR\n"
    "already has is not overwritten: nothing is unpacked then. The members are\n"
    "checked as they are written under temporary names and move into place only\n"
    "once all have checked out: a damaged installer is reported and leaves nothing\n"
    "behind, nor does a write that fails or an interruption; a member that cannot\n"
    "be moved into place takes those moved before it away again.\n";

const char kCompressHelp[] =
    "Usage: ravelpod compress FILE...\n"
    "\n"
    "Compresses each FILE into FILE_ in the SZDD format; an existing FILE_ is not\n"
    "overwritten. A FILE that fails is reported and the others are still done; the\n"
    "exit status is then 1. Without FILE, compresses standard input to standard\n"
    "output.\n";

const char kExpandHelp[] =
    "Usage: ravelpod expand FILE...\n"
    "\n"
    "Expands each SZDD file. The name loses its final '_', or has it replaced by\n"
    "the character that the file records; an existing file is not overwritten.\n"
    "A FILE that fails is reported and the others are still done; the exit status\n"
    "is then 1. Without FILE, expands standard input to standard output.\n";

// Each line of text on stderr as a message of its kind, Printable: a name in it that no check
// has quoted (a member's in a path) cannot drive the terminal either.
void Say(const char* kind, const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    std::fprintf(stderr, "ravelpod: %s: %s\n", kind, Printable(line).c_str());
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

void Error(const std::string& text) { Say("error", text); }

// Whether all that was printed on standard output has reached it; closes it, so the first
// call is a command's last word there. A failure is said once, and no later call repeats it.
// Nothing printed to a closed standard output is no failure. A reader that closes its pipe
// ends the process by SIGPIPE before this sees anything, unless the signal is ignored.
bool StdoutWritten() {
  static int written = -1;
  if (written >= 0) return written != 0;
  bool failed_before = std::ferror(stdout) != 0;
  bool pending = __fpending(stdout) != 0;
  errno = 0;
  bool close_failed = std::fclose(stdout) != 0;
  int reason = errno;
  written = !(failed_before || (close_failed && (pending || reason != EBADF)));
  if (!written) {
    Error(std::string("standard output: write error") +
          (close_failed && reason != 0 ? std::string(": ") + std::strerror(reason) : ""));
  }
  return written != 0;
}

int Usage(const char* help) {
  std::fputs(help, stderr);
  return 2;
}

// Every command takes its options before a "--", and what follows it as names alone: a file
// whose name starts with '-' is given there, or as ./-x.
constexpr char kEndOfOptions[] = "--";

bool WantsHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == kEndOfOptions) break;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

// Whether a is an option: it starts with '-', and options is false once a "--" has come.
bool IsOption(const std::string& a, bool options) { return options && !a.empty() && a[0] == '-'; }

// The names given to a command that takes no option but --help: args without their first "--";
// false, with the error said, for an option before it.
bool Operands(const char* cmd, const std::vector<std::string>& args, std::vector<std::string>* names) {
  bool options = true;
  for (const std::string& a : args) {
    if (options && a == kEndOfOptions) {
      options = false;
    } else if (IsOption(a, options)) {
      Error(std::string(cmd) + ": unknown option " + a);
      return false;
    } else {
      names->push_back(a);
    }
  }
  return true;
}

// A progress bar on stderr, shown only on a terminal and once the work has
// taken more than a moment.
// Asked once: a progress bar is made for each file that a command handles.
bool StderrIsTerminal() {
  static const bool tty = isatty(2) != 0;
  return tty;
}

class Progress {
 public:
  explicit Progress(std::string label)
      : label_(std::move(label)), start_(Clock::now()), tty_(StderrIsTerminal()) {}
  ~Progress() { Done(); }

  void Update(uint64_t done, uint64_t total) {
    if (!tty_) return;
    auto now = Clock::now();
    if (!shown_ && now - start_ < std::chrono::milliseconds(400)) return;
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total) return;
    last_ = now;
    shown_ = true;
    const int width = 30;
    double f = total ? double(done) / double(total) : 1.0;
    if (f > 1) f = 1;
    int fill = int(f * width);
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%  %.1f/%.1f MB", label_.c_str(), fill,
                 "##############################", width - fill, "", int(f * 100), done / 1e6, total / 1e6);
    std::fflush(stderr);
  }

  void Done() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::string label_;
  Clock::time_point start_, last_;
  bool tty_;
  bool shown_ = false;
};

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

// The kit's files: in ../share/ravelpod from the binary's folder, where the kit
// installs them and the build stages them; a stub beside the binary also does.
struct Kit {
  std::string share;        // the folder looked in first, resolved when it exists
  std::string stub;         // "" when there is none
  std::string uninstaller;  // "" when there is none
};

Kit FindKit() {
  Kit kit;
  std::string bin = DirName(SelfPath());
  kit.share = JoinPath(bin, "../share/ravelpod");
  if (char* real = realpath(kit.share.c_str(), nullptr)) {
    kit.share = real;
    std::free(real);
  }
  for (const std::string& dir : {kit.share, bin}) {
    std::string stub = JoinPath(dir, kKitStub), uninstaller = JoinPath(dir, kKitUninstaller);
    if (kit.stub.empty() && IsRegularFile(stub)) kit.stub = stub;
    if (kit.uninstaller.empty() && IsRegularFile(uninstaller)) kit.uninstaller = uninstaller;
  }
  return kit;
}

// The most threads that -j asks for.
constexpr unsigned long kMostThreads = 1024;

std::string Ratio(uint64_t stored, uint64_t expanded) {
  char buf[32];
  if (expanded == 0) return "-";
  std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * double(stored) / double(expanded));
  return buf;
}

// The command line of pack and of check, which takes the same: PackOptions
// with the kit's stub and uninstaller filled in, and -q. Returns -1 when there
// is work to do, else the exit status (after --help, 0).
int ParsePackArgs(const char* cmd, const char* help, const std::vector<std::string>& args, PackOptions* o,
                  bool* quiet) {
  if (WantsHelp(args)) {
    std::fputs(help, stdout);
    return 0;
  }
  bool options = true;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    auto value = [&](std::string* to) {
      if (k + 1 >= args.size()) return false;
      *to = args[++k];
      return true;
    };
    std::string jobs;
    if (options && a == kEndOfOptions) {
      options = false;
    } else if (!IsOption(a, options)) {
      if (!o->script.empty()) {
        Error(std::string(cmd) + ": more than one setup script given");
        return Usage(help);
      }
      o->script = a;
    } else if (a == "-o" || a == "--output") {
      if (!value(&o->output)) return Usage(help);
    } else if (a == "--stub") {
      if (!value(&o->stub)) return Usage(help);
    } else if (a == "--from") {
      if (!value(&o->from_dir)) return Usage(help);
    } else if (a == "--sign") {
      if (!value(&o->sign)) return Usage(help);
    } else if (a == "-j" || a == "--jobs") {
      if (!value(&jobs) || jobs.empty() || jobs.find_first_not_of("0123456789") != std::string::npos) {
        return Usage(help);
      }
      unsigned long n = 0;
      for (size_t d = 0; d < jobs.size() && n <= kMostThreads; ++d) n = n * 10 + unsigned(jobs[d] - '0');
      if (n > kMostThreads) {
        Error(std::string(cmd) + ": -j " + jobs + ": more than the " + std::to_string(kMostThreads) +
              " threads that it compresses on at most");
        return Usage(help);
      }
      o->threads = unsigned(n);
    } else if (a == "-q" || a == "--quiet") {
      *quiet = true;
    } else {
      Error(std::string(cmd) + ": unknown option " + a);
      return Usage(help);
    }
  }
  if (o->script.empty()) return Usage(help);
  Kit kit = FindKit();
  o->kit_uninstaller = kit.uninstaller;
  if (o->stub.empty()) {
    o->stub = kit.stub;
    if (o->stub.empty()) {
      Error(std::string(cmd) + ": no " + kKitStub + " in " + kit.share + " nor beside ravelpod; give --stub");
      return 1;
    }
  }
  return -1;
}

// The warnings, and the notes unless quiet; the errors come with the result.
void ReportIssues(const std::vector<Issue>& issues, bool quiet) {
  for (const Issue& i : issues) {
    if (i.warning) Say("warning", i.text);
    if (i.note && !quiet) Say("note", i.text);
  }
}

int CmdPack(const std::vector<std::string>& args) {
  PackOptions o;
  bool quiet = false;
  int status = ParsePackArgs("pack", kPackHelp, args, &o, &quiet);
  if (status >= 0) return status;
  Progress bar("pack");
  o.progress = [&](uint64_t done, uint64_t total) { bar.Update(done, total); };
  RemoveTemporaryOnSignals();
  std::vector<Issue> issues;
  PackSummary summary;
  std::string err = Pack(o, &issues, &summary);
  bar.Done();
  ReportIssues(issues, quiet);
  if (!err.empty()) {
    Error(err);
    return 1;
  }
  if (!quiet) {
    std::fprintf(stderr, "ravelpod: wrote %s: %zu member%s, %llu bytes stored of %llu (%s), %llu bytes in all\n",
                 summary.output.c_str(), summary.members, summary.members == 1 ? "" : "s",
                 (unsigned long long)summary.stored, (unsigned long long)summary.expanded,
                 Ratio(summary.stored, summary.expanded).c_str(), (unsigned long long)summary.file_size);
  }
  return 0;
}

int CmdCheck(const std::vector<std::string>& args) {
  PackOptions o;
  bool quiet = false;
  int status = ParsePackArgs("check", kCheckHelp, args, &o, &quiet);
  if (status >= 0) return status;
  Plan plan = CheckPack(o);
  ReportIssues(plan.issues, quiet);
  if (!plan.ok()) {
    Error(plan.ErrorText());
    return 1;
  }
  if (!quiet) {
    uint64_t bytes = 0;
    for (const PlannedMember& m : plan.members) bytes += m.size;
    std::fprintf(stderr, "ravelpod: %s: packs as it is: %zu member%s, %llu bytes\n", o.script.c_str(),
                 plan.members.size(), plan.members.size() == 1 ? "" : "s", (unsigned long long)bytes);
  }
  return 0;
}

int CmdInit(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::fputs(kInitHelp, stdout);
    return 0;
  }
  std::string dir, name;
  bool named = false, options = true;
  for (size_t k = 0; k < args.size(); ++k) {
    if (options && args[k] == kEndOfOptions) {
      options = false;
    } else if (!IsOption(args[k], options)) {
      if (!dir.empty()) {
        Error("init: more than one folder given");
        return Usage(kInitHelp);
      }
      dir = args[k];
    } else if (args[k] == "--name" || args[k] == "-n") {
      if (k + 1 >= args.size()) return Usage(kInitHelp);
      name = args[++k];
      named = true;
    } else {
      Error("init: unknown option " + args[k]);
      return Usage(kInitHelp);
    }
  }
  if (dir.empty()) return Usage(kInitHelp);
  if (named && TrimBlanks(name).empty()) {
    Error("init: --name is empty");
    return Usage(kInitHelp);
  }
  std::vector<Issue> issues;
  InitReport report;
  std::string err = InitScript(dir, name, FindKit().uninstaller, &issues, &report);
  for (const Issue& i : issues) Say("warning", i.text);
  if (!err.empty()) {
    Error(err);
    return 1;
  }
  std::fprintf(stderr, "ravelpod: wrote %s: %zu file%s, %zu shortcut%s\n", report.script.c_str(), report.files,
               report.files == 1 ? "" : "s", report.shortcuts, report.shortcuts == 1 ? "" : "s");
  return 0;
}


// The trailer and the members as a table, with a total row.
void PrintTable(const std::string& path, const Inspection& in) {
  if (in.trailer_ok || !in.trailer.sizes.empty() || in.file_size >= format::kTrailerFixedBytes) {
    std::printf("%s: %llu bytes\n", path.c_str(), (unsigned long long)in.file_size);
  }
  if (in.trailer_ok) {
    uint64_t n = in.trailer.member_count;
    std::printf("trailer: %llu members, payload at %u, trailer of %llu bytes at %llu\n", (unsigned long long)n,
                in.trailer.payload_start, (unsigned long long)format::TrailerBytes(n),
                (unsigned long long)(in.payload_end - format::TrailerBytes(n)));
    if (in.has_record) {
      std::printf("integrity record: a CRC-32 for each member, %llu bytes at %llu\n",
                  (unsigned long long)format::IntegrityRecordBytes(n), (unsigned long long)in.record_at);
    } else {
      std::printf("integrity record: none; the installer copies its members unchecked\n");
    }
    if (in.certificate.size != 0) {
      std::printf("signed: certificate table of %u bytes at %u\n", in.certificate.size, in.certificate.offset);
    }
    std::printf("%5s  %-12s %-32s %10s %10s %7s %6s\n", "index", "role", "name", "stored", "expanded", "ratio",
                "crc");
    uint64_t stored = 0, expanded = 0;
    for (const MemberReport& m : in.members) {
      std::printf("%5u  %-12s %-32s %10u %10u %7s %6s", m.index, m.role.c_str(), Printable(m.name).c_str(),
                  m.stored, m.expanded, Ratio(m.stored, m.expanded).c_str(),
                  !m.crc_checked ? "-" : m.crc == m.crc_recorded ? "ok" : "BAD");
      if (!m.problem.empty()) std::printf("  DAMAGED: %s", m.problem.c_str());
      std::printf("\n");
      stored += m.stored;
      expanded += m.expanded;
    }
    std::printf("%5s  %-12s %-32s %10llu %10llu %7s\n", "", "total", "", (unsigned long long)stored,
                (unsigned long long)expanded, Ratio(stored, expanded).c_str());
  }
}

// The trailer and the members as one JSON object.
void PrintJson(const std::string& path, const Inspection& in) {
  using ull = unsigned long long;
  std::printf("{\n  \"installer\": %s,\n  \"size\": %llu,\n  \"ok\": %s,\n", JsonString(path).c_str(),
              ull(in.file_size), in.ok() ? "true" : "false");
  if (in.certificate.size != 0) {
    std::printf("  \"certificate\": {\"offset\": %u, \"size\": %u},\n", in.certificate.offset, in.certificate.size);
  } else {
    std::printf("  \"certificate\": null,\n");
  }
  if (in.trailer_ok) {
    uint64_t n = in.trailer.member_count;
    std::printf("  \"trailer\": {\"members\": %llu, \"payload_start\": %u, \"offset\": %llu, \"size\": %llu},\n",
                ull(n), in.trailer.payload_start, ull(in.payload_end - format::TrailerBytes(n)),
                ull(format::TrailerBytes(n)));
    if (in.has_record) {
      std::printf("  \"integrity\": {\"offset\": %llu, \"size\": %llu},\n", ull(in.record_at),
                  ull(format::IntegrityRecordBytes(n)));
    } else {
      std::printf("  \"integrity\": null,\n");
    }
  } else {
    std::printf("  \"trailer\": null,\n");
  }
  std::printf("  \"members\": [");
  uint64_t stored = 0, expanded = 0;
  for (size_t k = 0; k < in.members.size(); ++k) {
    const MemberReport& m = in.members[k];
    std::printf("%s\n    {\"index\": %u, \"role\": %s, \"name\": %s, \"offset\": %llu, \"stored\": %u, "
                "\"expanded\": %u, \"crc\": \"%08x\", \"crc_ok\": %s, \"problem\": %s}",
                k ? "," : "", m.index, JsonString(m.role).c_str(), JsonString(m.name).c_str(), ull(m.offset), m.stored,
                m.expanded, m.crc, !m.crc_checked ? "null" : m.crc == m.crc_recorded ? "true" : "false",
                m.problem.empty() ? "null" : JsonString(m.problem).c_str());
    stored += m.stored;
    expanded += m.expanded;
  }
  std::printf("%s],\n  \"stored\": %llu,\n  \"expanded\": %llu,\n  \"problems\": [", in.members.empty() ? "" : "\n  ",
              ull(stored), ull(expanded));
  for (size_t k = 0; k < in.problems.size(); ++k) {
    std::printf("%s%s", k ? ", " : "", JsonString(in.problems[k]).c_str());
  }
  std::printf("]\n}\n");
}

int CmdList(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::fputs(kListHelp, stdout);
    return 0;
  }
  std::vector<std::string> paths;
  bool json = false, options = true;
  for (const std::string& a : args) {
    if (options && a == kEndOfOptions) {
      options = false;
    } else if (!IsOption(a, options)) {
      paths.push_back(a);
    } else if (a == "--json") {
      json = true;
    } else {
      Error("list: unknown option " + a);
      return Usage(kListHelp);
    }
  }
  if (paths.size() != 1) return Usage(kListHelp);
  Inspection in = InspectInstaller(paths[0]);
  if (!in.read_error.empty()) {
    Error(in.read_error);
    return 1;
  }
  if (json) {
    PrintJson(paths[0], in);
  } else {
    PrintTable(paths[0], in);
  }
  if (!in.ok()) {
    Error(in.Damage(paths[0] + ": damaged installer"));
    return 1;
  }
  return 0;
}

int CmdUnpack(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::fputs(kUnpackHelp, stdout);
    return 0;
  }
  std::vector<std::string> names;
  if (!Operands("unpack", args, &names) || names.size() != 2) return Usage(kUnpackHelp);
  RemoveTemporaryOnSignals();
  std::string err = UnpackInstaller(names[0], names[1]);
  if (!err.empty()) {
    Error(err);
    return 1;
  }
  return 0;
}

long long ReadSome(FILE* f, uint8_t* buf, size_t cap) {
  size_t got = std::fread(buf, 1, cap, f);
  if (got == 0 && std::ferror(f)) return -1;
  return (long long)got;
}

// Renames a finished output into place, or, after an error `e` (or a failed
// rename), removes it and says why. The command's exit status.
int Conclude(AtomicFile* out, std::string e) {
  if (e.empty()) e = out->Commit(false);
  if (e.empty()) return 0;
  out->Abort();
  Error(e);
  return 1;
}

// Says why path, which is no regular file, is not taken: that nothing has the name, or that a
// folder, FIFO or device has it.
int NoFile(const std::string& path) {
  struct stat st;
  Error(path + (stat(path.c_str(), &st) == 0 ? ": not a regular file" : ": no such file"));
  return 1;
}

int CompressOne(const std::string& in_path) {
  uint64_t size = 0;
  if (!IsRegularFile(in_path, &size)) return NoFile(in_path);
  if (size > 0xFFFFFFFFull) {
    Error(in_path + ": over 4 GiB, more than the format can record");
    return 1;
  }
  std::string out_path = in_path + "_";
  struct stat st;
  if (lstat(out_path.c_str(), &st) == 0) {
    Error(out_path + ": exists; not overwritten");
    return 1;
  }
  FILE* in = std::fopen(in_path.c_str(), "rb");
  if (!in) {
    Error(in_path + ": cannot open: " + ErrnoText());
    return 1;
  }
  // A name taken while the file is compressed is found when the output is put in place, which
  // replaces nothing.
  AtomicFile out;
  std::string e = out.OpenNew(out_path);
  Progress bar("compress");
  uint64_t done = 0;
  if (e.empty()) {
    szdd::StreamResult r = szdd::CompressStream(
        uint32_t(size),
        [&](uint8_t* b, size_t c) {
          long long got = ReadSome(in, b, c);
          if (got > 0) bar.Update(done += uint64_t(got), size);
          return got;
        },
        [&](const uint8_t* d, size_t s) { return (e = out.Write(d, s)).empty(); });
    if (r == szdd::StreamResult::ReadError) e = in_path + ": read error";
    if (r == szdd::StreamResult::LengthMismatch) e = in_path + ": changed while it was being compressed";
  }
  std::fclose(in);
  bar.Done();
  return Conclude(&out, e);
}

// Reads `size` bytes, or fewer only where the file ends: at its end, or once `end` bytes
// are in, `end` being where a file of the size that fstat gave ends (no call is spent to
// see the end that the size already tells). A file system that gives fewer bytes than
// asked elsewhere (some network and user-space ones do) is read on. -1 on an error.
long long ReadFull(int fd, uint8_t* buf, size_t size, uint64_t end) {
  size_t have = 0;
  while (have < size && have != end) {
    ssize_t n = read(fd, buf + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    have += size_t(n);
  }
  return static_cast<long long>(have);
}

// A member is read this much at a time; a small one whole, header and all, with one call.
constexpr size_t kExpandRead = size_t(1) << 18;

// What one file after another expands through, so that its memory is not taken anew (and
// faulted in) for each: the input buffer, and the output file with its buffer.
struct ExpandState {
  std::unique_ptr<uint8_t[]> in{new uint8_t[kExpandRead + 1]};
  AtomicFile out;
};

int ExpandOne(const std::string& in_path, ExpandState* state) {
  // O_NONBLOCK so that a FIFO does not hold up the open; it is refused below.
  int fd = open(in_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 && errno != ENOENT && errno != ENOTDIR) {
    Error(in_path + ": cannot open: " + ErrnoText());
    return 1;
  }
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return NoFile(in_path);
  }
  // One byte more than the size, so that the same call sees the end of the file: a regular
  // file gives fewer bytes than asked only there.
  uint8_t* in = state->in.get();
  size_t want = size_t(std::min<uint64_t>(uint64_t(st.st_size), kExpandRead)) + 1;
  uint64_t size = uint64_t(st.st_size);
  long long got = ReadFull(fd, in, want, size);
  bool at_end = got >= 0 && size_t(got) < want;
  uint64_t total = got > 0 ? uint64_t(got) : 0;
  uint32_t length = 0;
  szdd::Status s = got < 0 ? szdd::Status::Ok : szdd::ReadHeader(in, size_t(got), &length);
  std::string e = got < 0 ? in_path + ": read error" : s != szdd::Status::Ok ? in_path + ": " + szdd::StatusText(s) : "";
  if (e.empty() && (in_path.size() < 2 || in_path.back() != '_' || BaseName(in_path) == "_")) {
    e = in_path + ": the name does not end in '_', so the expanded name is not known";
  }
  if (!e.empty()) {
    close(fd);
    Error(e);
    return 1;
  }
  std::string out_path = in_path.substr(0, in_path.size() - 1);
  uint8_t last = in[9];
  if (last >= 0x20 && last < 0x7F && last != '/') out_path += char(last);
  // A name that is taken is found when the file is put in place, which replaces nothing.
  AtomicFile& out = state->out;
  e = out.OpenNew(out_path);
  Progress bar("expand");
  uint64_t done = 0;
  szdd::Expander expander(0xFFFFFFFFull);
  szdd::Status status = szdd::Status::Ok;
  // The expander hands out its bytes straight from its history: a small file is written
  // with one call.
  const szdd::Expander::OutputFn write = [&](const uint8_t* d, size_t n) {
    if (e.empty()) e = out.Write(d, n);
    bar.Update(done += n, length);
  };
  while (e.empty()) {
    status = expander.Update(in, size_t(got), write);
    if (status != szdd::Status::Ok || at_end) break;
    got = ReadFull(fd, in, kExpandRead, total < size ? size - total : UINT64_MAX);
    if (got < 0) e = in_path + ": read error";
    if (got > 0) total += uint64_t(got);
    at_end = got < static_cast<long long>(kExpandRead);
  }
  if (e.empty() && status == szdd::Status::Ok) status = expander.Finish();
  if (e.empty() && status != szdd::Status::Ok) e = in_path + ": " + szdd::StatusText(status);
  close(fd);
  bar.Done();
  // A taken name is what the user hears of, before any other fault of the file.
  struct stat existing;
  if (!e.empty() && lstat(out_path.c_str(), &existing) == 0) e = out_path + ": exists; not overwritten";
  return Conclude(&out, e);
}

int CmdCompress(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::fputs(kCompressHelp, stdout);
    return 0;
  }
  std::vector<std::string> files;
  if (!Operands("compress", args, &files)) return Usage(kCompressHelp);
  if (files.empty()) {
    std::vector<uint8_t> data;
    uint8_t buf[1 << 16];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.insert(data.end(), buf, buf + got);
    if (std::ferror(stdin) || data.size() > 0xFFFFFFFFull) {
      Error("standard input: cannot be read whole, or over 4 GiB");
      return 1;
    }
    std::vector<uint8_t> out = szdd::Compress(data.data(), data.size());
    std::fwrite(out.data(), 1, out.size(), stdout);
    return StdoutWritten() ? 0 : 1;
  }
  RemoveTemporaryOnSignals();
  int rc = 0;
  for (const std::string& f : files) rc |= CompressOne(f);
  return rc;
}

int CmdExpand(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::fputs(kExpandHelp, stdout);
    return 0;
  }
  std::vector<std::string> files;
  if (!Operands("expand", args, &files)) return Usage(kExpandHelp);
  if (files.empty()) {
    szdd::Status status;
    szdd::StreamResult r = szdd::ExpandStream(
        [](uint8_t* b, size_t c) { return ReadSome(stdin, b, c); },
        [](const uint8_t* d, size_t n) { return std::fwrite(d, 1, n, stdout) == n; }, &status, 0xFFFFFFFFull);
    if (r == szdd::StreamResult::ReadError) {
      Error("standard input: read error");
      return 1;
    }
    if (!StdoutWritten() || r != szdd::StreamResult::Ok) return 1;
    if (status != szdd::Status::Ok) {
      Error(std::string("standard input: ") + szdd::StatusText(status));
      return 1;
    }
    return 0;
  }
  RemoveTemporaryOnSignals();
  int rc = 0;
  ExpandState state;
  for (const std::string& f : files) rc |= ExpandOne(f, &state);
  return rc;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage(kUsage);
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    if (cmd == "help" && !args.empty()) {
      cmd = args[0];
      args = {"--help"};
    } else {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (cmd == "--version" || cmd == "-V") {
    Kit kit = FindKit();
    std::printf("ravelpod %s\n", RAVELPOD_VERSION);
    std::printf("stub: %s\n", kit.stub.empty() ? ("none in " + kit.share + "; pack needs --stub").c_str()
                                                : kit.stub.c_str());
    std::printf("uninstaller: %s\n", kit.uninstaller.empty() ? ("none in " + kit.share).c_str()
                                                              : kit.uninstaller.c_str());
    return 0;
  }
  if (cmd == "init") return CmdInit(args);
  if (cmd == "pack") return CmdPack(args);
  if (cmd == "check") return CmdCheck(args);
  if (cmd == "list") return CmdList(args);
  if (cmd == "unpack") return CmdUnpack(args);
  if (cmd == "compress") return CmdCompress(args);
  if (cmd == "expand") return CmdExpand(args);
  Error("unknown command " + cmd);
  return Usage(kUsage);
}

// Holds each standard descriptor that the caller closed open on /dev/null, so that no file that
// a command opens takes its number (a signing command's output goes to descriptor 2): stdin
// for writing and stdout for reading alone, so that they fail as closed ones do; stderr's
// messages are lost, as they were.
void HoldStandardDescriptors() {
  const int modes[] = {O_WRONLY, O_RDONLY, O_WRONLY};
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = open("/dev/null", modes[fd]);  // the lowest free descriptor, fd
    if (held >= 0 && held != fd) close(held);
  }
}

}  // namespace

// What a command printed is part of its result: one whose output was lost fails.
int main(int argc, char** argv) {
  HoldStandardDescriptors();
  int status = Run(argc, argv);
  if (!StdoutWritten() && status == 0) status = 1;
  return status;
}
