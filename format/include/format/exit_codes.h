// The exit codes of the installer and of the uninstaller, on every run, interactive or not:
// what a script or a deployment tool that started either one learns of the run.
#pragma once

namespace format {

enum ExitCode {
  kExitDone = 0,       // installed, or removed
  kExitCancelled = 1,  // the user ended the run before anything failed
  kExitFailed = 2,     // anything else: something failed, or stays behind
};

}  // namespace format
