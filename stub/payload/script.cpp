#include "payload/script.h"

#include "core/context.h"
#include "core/text.h"

const char kScriptScratchName[] = "00";

void InstallContext::ExpandSetupScript() {
  text::Copy(paths.scriptPath, kPathSize, paths.tempDir);
  text::Append(paths.scriptPath, kPathSize, "0");
  InstallFile(0, kScriptScratchName, TempCopy);
  char* expanded = new char[kPathSize];
  if (expanded == nullptr) return;
  text::Copy(expanded, kPathSize, paths.tempDir);
  if (text::Append(expanded, kPathSize, kScriptScratchName)) {
    CopyFileA(expanded, paths.scriptPath, FALSE);
    DeleteFileA(expanded);
  }
  delete[] expanded;
}
