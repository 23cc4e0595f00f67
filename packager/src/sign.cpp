// The user's signing command, run through the shell with the paths put in.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.h"
#include "ravelpod/pack.h"

extern char** environ;

namespace ravelpod {

namespace {
const char kIn[] = "{in}";
const char kOut[] = "{out}";

// The path in single quotes, each ' in it written as '\'', and with ./ before a relative one
// that a signer could take for an option.
std::string ShellQuote(const std::string& s) {
  std::string q = s.compare(0, 1, "-") == 0 ? "'./" : "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
}  // namespace

std::string SignCommandProblem(const std::string& command) {
  if (command.find(kIn) == std::string::npos || command.find(kOut) == std::string::npos) {
    return "--sign: the command must name the file to sign as {in} and the signed file as {out}";
  }
  return "";
}

std::string SignCommandLine(const std::string& command, const std::string& in, const std::string& out) {
  std::string line;
  for (size_t k = 0; k < command.size();) {
    if (command.compare(k, sizeof kIn - 1, kIn) == 0) {
      line += ShellQuote(in);
      k += sizeof kIn - 1;
    } else if (command.compare(k, sizeof kOut - 1, kOut) == 0) {
      line += ShellQuote(out);
      k += sizeof kOut - 1;
    } else {
      line += command[k++];
    }
  }
  return line;
}

std::string RunSigner(const std::string& command, const std::string& in, const std::string& out) {
  std::string line = SignCommandLine(command, in, out);
  // What the signer prints goes to stderr: pack's standard output stays its own.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  pid_t pid = 0;
  int e = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return "cannot run the signing command: " + std::string(std::strerror(e));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "cannot wait for the signing command: " + ErrnoText();
  }
  std::string what = "the signing command " + line;
  if (WIFSIGNALED(status)) return what + " was stopped by signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return what + " failed with exit status " + std::to_string(WEXITSTATUS(status));
  }
  uint64_t size = 0;
  if (!IsRegularFile(out, &size) || size == 0) return what + " wrote no signed file";
  return "";
}

}  // namespace ravelpod
