#include "install/shortcut.h"

#include <format/members.h>
#include <format/uninstall_log.h>
#include <shlobj.h>

#include "core/context.h"
#include "core/text.h"
#include "res/resource.h"

namespace {

// The shell-link object and the two interfaces through which a link is made and saved.
const CLSID kClsidShellLink = {0x00021401, 0x0000, 0x0000,
                               {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidShellLinkA = {0x000214EE, 0x0000, 0x0000,
                            {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIidPersistFile = {0x0000010B, 0x0000, 0x0000,
                             {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

const HRESULT kShortcutFailed = E_FAIL;

// linkPath = the folder's path, a backslash and the link file's name; false when it cannot be had.
bool LinkPath(char* linkPath, int folder, const char* name) {
  IMalloc* allocator;  // each output is read only after its call succeeded
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) return false;
  LPITEMIDLIST items;
  bool ok = false;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, folder, &items)) && items != nullptr) {
    // The folder path is taken into a buffer of its own size, so that it cannot be overrun.
    linkPath[0] = 0;
    ok = SHGetPathFromIDListA(items, linkPath) && linkPath[0] != 0 &&
         text::AppendBackslash(linkPath) &&
         text::AppendPath(linkPath, name) &&
         text::AppendPath(linkPath, format::kShortcutExtension);
    allocator->Free(items);
  }
  allocator->Release();
  return ok;
}

// True when a call that gives an interface succeeded and gave one; otherwise *hr is the call's
// failure, or kShortcutFailed for a success without an interface.
bool Obtained(HRESULT* hr, const void* object) {
  if (SUCCEEDED(*hr) && object == nullptr) *hr = kShortcutFailed;
  return SUCCEEDED(*hr);
}

// The message for a link that failed: its own, or "Out of memory." when that was the cause.
int LinkFailure(HRESULT hr, int text) { return hr == E_OUTOFMEMORY ? IDS_OUT_OF_MEMORY : text; }

}  // namespace

HRESULT CreateShortcut(const char* target, int folder, const char* name) {
  WCHAR widePath[kPathSize];
  char linkPath[kPathSize];
  HRESULT hr = kShortcutFailed;
  if (LinkPath(linkPath, folder, name)) {
    IShellLinkA* link = nullptr;
    hr = CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkA,
                          (void**)&link);
    if (Obtained(&hr, link)) {
      link->SetPath(target);
      IPersistFile* file = nullptr;
      hr = link->QueryInterface(kIidPersistFile, (void**)&file);
      if (Obtained(&hr, file)) {
        if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, widePath, kPathSize) == 0) {
          hr = kShortcutFailed;
        } else {
          // Only S_OK counts: any other code from Save is returned and taken as a failure.
          hr = file->Save(widePath, TRUE);
          if (hr == S_OK) file->SaveCompleted(widePath);
        }
        file->Release();
      }
      link->Release();
    }
  }
  return hr;
}

int CreateScriptShortcuts(InstallContext* context) {
  context->Log(kLogShortcuts);
  UINT count = context->ReadScriptInt(format::kScriptFileSection, format::kScriptCountKey);
  char target[kPathSize];
  char name[kTextSize];
  int failure = 0;
  long written = 0;
  char key[16];
  for (UINT i = 0; i < count; ++i) {
    text::FormatNumber(key, sizeof key, (long)i);
    text::CopyText(name, context->ReadScriptString(format::kScriptShortcutSection, key));
    if (name[0] == 0) continue;
    // A link is made only by a plain name, and only to a file directly in the destination folder
    // (or, for an entry without a name, to the folder itself).
    if (!text::IsPlainName(name)) {
      failure = IDS_DESKTOP_LINK_FAILED;
      continue;
    }
    const char* file = context->ReadScriptString(format::kScriptFileSection, key);
    bool targetFits = (file[0] == 0 || text::IsPlainName(file)) &&
                      text::CopyPath(target, context->paths.targetDir, file);
    char number[16];
    text::FormatNumber(number, sizeof number, written);
    if (context->paths.logPath[0] != 0) {
      context->WriteLog(format::kLogShortcutSection, number, name);
      ++written;
    }
    HRESULT desktop = targetFits ? CreateShortcut(target, CSIDL_DESKTOPDIRECTORY, name)
                                 : kShortcutFailed;
    if (desktop != S_OK) {
      failure = LinkFailure(desktop, IDS_DESKTOP_LINK_FAILED);
    } else {
      HRESULT programs = CreateShortcut(target, CSIDL_PROGRAMS, name);
      if (programs != S_OK) failure = LinkFailure(programs, IDS_PROGRAMS_LINK_FAILED);
    }
  }
  if (written > 0) {
    context->WriteLogNumber(format::kLogShortcutSection, format::kLogCountKey, written);
  }
  return failure;
}
