#include "payload/script.h"

#include <format/members.h>

#include "core/text.h"
#include "install/file_installer.h"

const char kScriptScratchName[] = "00";

void ExpandSetupScript(InstallContext* context) {
  const ContextPaths& paths = context->paths;
  text::Copy(paths.scriptPath, kPathSize, paths.tempDir);
  text::Append(paths.scriptPath, kPathSize, "0");
  InstallFile(context, format::kScriptMember, kScriptScratchName, TempCopy);
  char* expanded = new char[kPathSize];
  if (expanded == nullptr) return;
  text::Copy(expanded, kPathSize, paths.tempDir);
  if (text::Append(expanded, kPathSize, kScriptScratchName)) {
    CopyFileA(expanded, paths.scriptPath, FALSE);
    DeleteFileA(expanded);
  }
  delete[] expanded;
}
