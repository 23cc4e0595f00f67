// Starting a setup script for a folder of files (`ravelpod init`).
#ifndef RAVELPOD_INIT_H
#define RAVELPOD_INIT_H

#include <string>
#include <vector>

#include "ravelpod/pack.h"

namespace ravelpod {

struct InitReport {
  std::string script;  // the setup script written
  size_t files = 0, shortcuts = 0;
};

// Writes dir/setup.ini: a commented script with every file of dir as a [File]
// entry, a shortcut for each executable, DefDir under Program Files and the
// kit's uninstaller, named `name` (the folder's name when empty). What it
// writes packs unchanged, the uninstaller coming from kit_uninstaller unless
// dir has its own. Writes nothing when dir already has a setup.ini or the
// script would not pack. Returns an error text or ""; *issues receives the
// warnings (files left out, and why).
std::string InitScript(const std::string& dir, const std::string& name, const std::string& kit_uninstaller,
                       std::vector<Issue>* issues, InitReport* report);

}  // namespace ravelpod

#endif  // RAVELPOD_INIT_H
