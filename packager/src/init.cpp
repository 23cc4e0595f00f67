/*
 * Writes a starter setup script for the files of one folder and proves it by planning a package
 * from it. InitScript settles the application's name, reads and sorts the folder, drops the
 * entries that a script cannot carry, names the shortcuts, and has ScriptText lay out the text.
 * The script must be on disk before PlanPackage can read it, so it is written first and removed
 * again if the plan fails. An empty return means success; otherwise the return is the error text,
 * and warnings gather in issues either way.
 */
#include "ravelpod/init.h"

#include <algorithm>
#include <map>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>

#include <format/members.h>

#include "files.h"
#include "names.h"
#include "ravelpod/ini.h"

namespace ravelpod {

namespace {

bool IsExecutable(const std::string& name) {
  // The length test keeps the subtraction from wrapping, and leaves out a file named just ".exe".
  return name.size() > 4 && FoldCase(name.substr(name.size() - 4)) == ".exe";
}

std::string Stem(const std::string& name) { return name.substr(0, name.find_last_of('.')); }

// name as a script's reader takes it back from an entry's value: blanks around it dropped, and
// the quotes around one in matching quotes.
std::string ReadBack(const std::string& name) {
  // Runs the name through the real parser, so the answer follows its rules: 'a.txt' with its
  // quotes comes back as a.txt. The limit cuts nothing, as parsing can only shorten the name.
  return IniFile::Parse("[s]\nk=" + name + "\n").GetString("s", "k", "", name.size());
}

// The script's text, CR LF line ends as Windows writes them. Comments hold no
// '=', which the profile functions would read as a key.
std::string ScriptText(const std::string& name, const std::vector<std::string>& files,
                       const std::vector<std::string>& shortcuts) {
  // shortcuts runs parallel to files, one element for each, and an empty one means that the file
  // gets no shortcut.
  std::string t;
  auto line = [&](const std::string& l) { t += l + "\r\n"; };
  auto section = [&](const char* name) { line(std::string("[") + name + "]"); };
  auto entry = [&](const std::string& key, const std::string& value) { line(key + "=" + value); };
  const std::string count = format::kScriptCountKey;
  line("; Setup script for " + name + ", started by ravelpod init. Check it after an edit with");
  line(";   ravelpod check " + std::string(kScriptFileName));
  line("; and pack it with");
  line(";   ravelpod pack " + std::string(kScriptFileName));
  line("");
  section(format::kScriptGenSection);
  line("; The application's name: the installer's title, its entry in the list of installed");
  line("; programs, and the name of the uninstall log.");
  entry(format::kScriptAppNameKey, name);
  line("; The destination folder offered to the user.");
  entry(format::kScriptDefDirKey, "C:\\Program Files\\" + name);
  line("; The name shown in the list of installed programs.");
  entry(format::kScriptDisplayNameKey, name);
  line("; The uninstaller: the kit's, which pack takes from its own folder when this one has none.");
  line("; Left empty, the application is neither registered nor uninstallable.");
  entry(format::kScriptUninstallKey, kKitUninstaller);
  line("");
  section(format::kScriptSysSection);
  line("; Shared files for the system folder, replaced only by newer versions. None yet.");
  entry(count, "0");
  line("");
  section(format::kScriptFileSection);
  line("; The application's files, installed into the destination folder.");
  entry(count, std::to_string(files.size()));
  for (size_t k = 0; k < files.size(); ++k) entry(std::to_string(k), files[k]);
  line("");
  section(format::kScriptRegFileSection);
  line("; Registry keys below HKEY_CURRENT_USER that the uninstaller removes. None yet.");
  entry(count, "0");
  line("");
  section(format::kScriptShortcutSection);
  line("; Shortcuts on the desktop and in the Start menu's Programs folder, keyed by the index");
  line("; of a [File] entry.");
  for (size_t k = 0; k < files.size(); ++k) {
    // Keys are file indexes and may have gaps: with a.dll and b.exe, the only entry has key 1.
    if (!shortcuts[k].empty()) entry(std::to_string(k), shortcuts[k]);
  }
  return t;
}

}  // namespace

std::string InitScript(const std::string& dir, const std::string& name_given, const std::string& kit_uninstaller,
                       std::vector<Issue>* issues, InitReport* report) {
  if (!IsDirectory(dir)) return dir + ": no such folder";
  std::string name = TrimBlanks(name_given);
  if (name.empty()) {
    // Resolved first, so that a folder given as "." or through a link yields a real folder name;
    // dir itself serves when that fails.
    char* real = realpath(dir.c_str(), nullptr);
    name = real ? BaseName(real) : BaseName(dir);
    std::free(real);
  }
  std::string problem = NameProblem(name);
  if (!problem.empty()) {
    return Quote(name) + ": not a name for the application: " + problem +
           (name_given.empty() ? "; give one with --name" : "");
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return dir + ": cannot read the folder: " + ErrnoText();
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  // readdir gives no set order. Sorting makes the entries' indexes repeatable, and decides which
  // of two names differing in case is kept: "A.txt" sorts before "a.txt" and wins.
  std::sort(names.begin(), names.end());

  std::vector<std::string> files;
  std::map<std::string, std::string> taken;  // by folded name: Windows takes those for one
  for (const std::string& n : names) {
    // A pass of its own, so that an existing script in any letter case ends the call before a
    // warning is added.
    if (FoldCase(n) == FoldCase(kScriptFileName)) return JoinPath(dir, n) + ": exists; not overwritten";
  }
  for (const std::string& n : names) {
    std::string path = JoinPath(dir, n);
    std::string why;
    if (IsDirectory(path)) {
      why = "a folder; an installer installs the files of one folder";
    } else if (!IsRegularFile(path)) {
      why = "not a regular file";
    } else if (FoldCase(n) == FoldCase(kKitUninstaller)) {
      // Left out without a warning: the script names it under the uninstall key, and a [File]
      // entry would list it a second time.
      continue;  // the uninstaller's own member
    } else if (taken.count(FoldCase(n))) {
      why = "differs only in letter case from " + taken[FoldCase(n)] + ", and Windows takes the two for one file";
    } else {
      why = NameProblem(n);
      if (why.empty()) {
        std::string back = ReadBack(n);
        // An entry that reads back differently would point the script at another name, so the file
        // is left out instead.
        if (back != n) why = "a setup script's entry would give it as " + Quote(back);
      }
    }
    if (!why.empty()) {
      issues->push_back(Issue{true, path + ": left out: " + why});
      continue;
    }
    files.push_back(n);
    // Recorded only for files that are kept, so a folder "Data" that was left out does not block a
    // file "data".
    taken[FoldCase(n)] = n;
  }
  std::vector<std::string> shortcuts(files.size());
  size_t executables = std::count_if(files.begin(), files.end(), IsExecutable);
  for (size_t k = 0; k < files.size(); ++k) {
    // A single program's shortcut bears the application's name alone. With a.exe and b.exe in an
    // application called Demo they become "Demo a" and "Demo b"; these stay distinct because no
    // two kept files share a folded name.
    if (IsExecutable(files[k])) shortcuts[k] = executables == 1 ? name : name + " " + Stem(files[k]);
  }

  std::string script = JoinPath(dir, kScriptFileName);
  std::string text = ScriptText(name, files, shortcuts);
  // Put in place only under a name that nothing has, so that a script made since the folder was
  // read keeps what it holds.
  AtomicFile file;
  std::string err = file.OpenNew(script);
  // Each step runs only if those before it succeeded, so err holds the first failure.
  if (err.empty()) err = file.Write(text.data(), text.size());
  if (err.empty()) err = file.Commit();
  if (!err.empty()) return err;
  Plan plan = PlanPackage(script, "", kit_uninstaller);
  for (const Issue& i : plan.issues) {
    // Only warnings are passed on here; the plan's errors go into the returned text, and its notes
    // are dropped.
    if (i.warning) issues->push_back(i);
  }
  if (!plan.ok()) {
    // Left in place, the rejected script would make the next run stop at the check for an existing
    // one.
    std::remove(script.c_str());
    return plan.ErrorText() + "\n" + script + ": not written, since it would not pack as it is";
  }
  // The report is filled in only on success, so a caller should read it only after an empty
  // return.
  report->script = script;
  report->files = files.size();
  report->shortcuts = executables;
  return "";
}

}  // namespace ravelpod
