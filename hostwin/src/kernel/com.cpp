// COM library calls, the shell's allocator and special folders, and the shell-link object.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/machine.h"

using namespace hostwin;
using namespace hostwin::detail;

namespace {

// The last eight bytes are the tail shared by the standard COM ids, so callers give only the
// leading fields that differ.
constexpr GUID Guid(uint32_t d1, uint16_t d2 = 0, uint16_t d3 = 0) {
  return GUID{d1, d2, d3, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}
const GUID kClsidShellLink = Guid(0x00021401);
const GUID kIidShellLinkA = Guid(0x000214EE);
const GUID kIidPersistFile = Guid(0x0000010B);
const GUID kIidPersist = Guid(0x0000010C);
const GUID kIidUnknown = Guid(0x00000000);
const GUID kIidMalloc = Guid(0x00000002);

// An id without a name here is logged by its first three fields only, so ids that differ just in
// Data4 look alike in the log.
std::string IidName(REFIID riid) {
  if (riid == kIidShellLinkA) return "IShellLinkA";
  if (riid == kIidPersistFile) return "IPersistFile";
  if (riid == kIidPersist) return "IPersist";
  if (riid == kIidUnknown) return "IUnknown";
  if (riid == kIidMalloc) return "IMalloc";
  char b[64];
  std::snprintf(b, sizeof b, "{%08X-%04X-%04X-...}", riid.Data1, riid.Data2, riid.Data3);
  return b;
}

// Hands hr back unchanged, so a method can record its call and return the result in one statement.
HRESULT Log(const char* call, const std::string& arg, HRESULT hr) {
  M().comCalls.push_back(ComCall{call, arg, hr});
  return hr;
}

// Converts in two passes, first for the size and then for the bytes. A null or unconvertible
// string becomes "".
std::string Narrow(LPCOLESTR w) {
  if (!w) return "";
  int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string s((size_t)n, '\0');
  WideCharToMultiByte(CP_ACP, 0, w, -1, &s[0], n, nullptr, nullptr);
  // With length -1 the count includes the terminating null, so it is cut off here: "C:" gives n =
  // 3 and a string of size 2.
  s.resize(std::strlen(s.c_str()));
  return s;
}

// ---- The shell's allocator ----

void* ShellAlloc(SIZE_T cb) {
  // A request for 0 bytes still gets a block of its own, so null means only failure; the size
  // recorded for it stays 0.
  void* p = std::malloc(cb ? cb : 1);
  if (p) M().shellBlocks[p] = cb;
  return p;
}
// Only pointers listed in shellBlocks are released. The entry is removed along with the block, so
// freeing the same pointer again is ignored unless its address has been handed out anew.
void ShellFree(void* p) {
  if (!p) return;
  auto& blocks = M().shellBlocks;
  auto it = blocks.find(p);
  if (it == blocks.end()) return;  // not ours: ignored rather than corrupting the heap
  blocks.erase(it);
  std::free(p);
}

// The one allocator object is static and works on the same block table as CoTaskMemAlloc and
// CoTaskMemFree, so memory from either side can be freed by the other. Its reference counts are
// fixed numbers and nothing ever deletes it.
struct ShellMalloc : public IMalloc {
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == kIidUnknown || riid == kIidMalloc) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(void*) Alloc(SIZE_T cb) override { return ShellAlloc(cb); }
  // A null pv acts as Alloc and a pointer not in the table gives null. Size 0 keeps a minimal
  // block instead of freeing it.
  STDMETHODIMP_(void*) Realloc(void* pv, SIZE_T cb) override {
    if (!pv) return ShellAlloc(cb);
    auto& blocks = M().shellBlocks;
    if (!blocks.count(pv)) return nullptr;
    void* n = std::realloc(pv, cb ? cb : 1);
    // A failed realloc leaves the old block valid, so its table entry must stay too.
    if (!n) return nullptr;
    // Erase before inserting: realloc may return the same address, and the other order would then
    // drop the live block's entry.
    blocks.erase(pv);
    blocks[n] = cb;
    return n;
  }
  STDMETHODIMP_(void) Free(void* pv) override { ShellFree(pv); }
  STDMETHODIMP_(SIZE_T) GetSize(void* pv) override {
    auto it = M().shellBlocks.find(pv);
    return it == M().shellBlocks.end() ? (SIZE_T)-1 : it->second;
  }
  STDMETHODIMP_(int) DidAlloc(void* pv) override { return M().shellBlocks.count(pv) ? 1 : 0; }
  STDMETHODIMP_(void) HeapMinimize() override {}
};
ShellMalloc g_shellMalloc;

// ---- Item-id lists: one item holding the folder's path ----

const char kPidlMagic[4] = {'H', 'W', 'P', 'I'};

// Layout: 2-byte item size, 4-byte tag, path with its null, then a 2-byte zero that ends the list.
// For "C:\A" item is 2 + 4 + 4 + 1 = 11, 13 bytes are allocated, and bytes 11 and 12 are zero. The
// caller owns the block and frees it through the shell allocator.
LPITEMIDLIST MakePidl(const std::string& path) {
  size_t item = 2 + 4 + path.size() + 1;
  // The item size is stored in 16 bits, so a path over 65528 characters is refused rather than
  // written with a wrapped size.
  if (item > 0xFFFF) return nullptr;
  BYTE* p = (BYTE*)ShellAlloc(item + 2);
  if (!p) return nullptr;
  USHORT cb = (USHORT)item;
  std::memcpy(p, &cb, 2);
  std::memcpy(p + 2, kPidlMagic, 4);
  std::memcpy(p + 6, path.c_str(), path.size() + 1);
  p[item] = p[item + 1] = 0;
  return (LPITEMIDLIST)p;
}

// Reads back the first item of a list made by MakePidl; lists without its tag are refused. On
// failure path is left untouched.
bool PidlPath(LPCITEMIDLIST pidl, std::string& path) {
  if (!pidl) return false;
  const BYTE* p = (const BYTE*)pidl;
  USHORT cb;
  std::memcpy(&cb, p, 2);
  // 7 is the smallest item, an empty path: 2 size bytes, 4 tag bytes and a null. The size is
  // tested first so that a shorter item is not compared with the tag.
  if (cb < 7 || std::memcmp(p + 2, kPidlMagic, 4) != 0) return false;
  const char* s = (const char*)p + 6;
  size_t n = 0;
  while (n < (size_t)cb - 6 && s[n]) ++n;
  // The scan found no null inside the item, so the path is not terminated and is refused.
  if (n == (size_t)cb - 6) return false;
  path.assign(s, n);
  return true;
}

// ---- The shell-link object ----

class ShellLink final : public IShellLinkA, public IPersistFile {
 public:
  // Paired with the decrement in Release, so liveComObjects shows links that were never fully
  // released.
  ShellLink() { ++M().liveComObjects; }

  // IUnknown (shared by both interfaces).
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return Log("QueryInterface", IidName(riid), E_POINTER);
    *ppv = nullptr;
    // The two interfaces are separate base subobjects, so each needs its own cast to yield the
    // right pointer. IUnknown always maps to the IShellLinkA side, which keeps COM's rule that an
    // object has one identity pointer.
    if (riid == kIidUnknown || riid == kIidShellLinkA) *ppv = static_cast<IShellLinkA*>(this);
    else if (riid == kIidPersistFile || riid == kIidPersist) *ppv = static_cast<IPersistFile*>(this);
    else return Log("QueryInterface", IidName(riid), E_NOINTERFACE);
    ++refs_;
    return Log("QueryInterface", IidName(riid), S_OK);
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    Log("AddRef", std::to_string(refs_ + 1), S_OK);
    return ++refs_;
  }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is copied to a local because the object may be gone by the time it is returned.
    ULONG left = refs_ ? --refs_ : 0;
    Log("Release", std::to_string(left), S_OK);
    if (!left) {
      --M().liveComObjects;
      delete this;
    }
    return left;
  }

  // IShellLinkA.
  STDMETHODIMP GetPath(LPSTR file, int cch, WIN32_FIND_DATAA* fd, DWORD) override {
    if (fd) std::memset(fd, 0, sizeof *fd);
    if (!file || cch <= 0) return E_INVALIDARG;
    lstrcpynA(file, path_.c_str(), cch);
    return path_.empty() ? S_FALSE : S_OK;
  }
  // On S_OK the caller owns the list. S_FALSE with a null list means there is no path or the list
  // could not be built.
  STDMETHODIMP GetIDList(LPITEMIDLIST* ppidl) override {
    if (!ppidl) return E_INVALIDARG;
    *ppidl = path_.empty() ? nullptr : MakePidl(path_);
    return *ppidl ? S_OK : S_FALSE;
  }
  STDMETHODIMP SetIDList(LPCITEMIDLIST pidl) override {
    std::string p;
    if (!PidlPath(pidl, p)) return Log("SetIDList", "", E_INVALIDARG);
    path_ = p;
    return Log("SetIDList", p, S_OK);
  }
  STDMETHODIMP GetDescription(LPSTR s, int cch) override { return Get(desc_, s, cch); }
  STDMETHODIMP SetDescription(LPCSTR s) override { return Set("SetDescription", desc_, s); }
  STDMETHODIMP GetWorkingDirectory(LPSTR s, int cch) override { return Get(workDir_, s, cch); }
  STDMETHODIMP SetWorkingDirectory(LPCSTR s) override { return Set("SetWorkingDirectory", workDir_, s); }
  STDMETHODIMP GetArguments(LPSTR s, int cch) override { return Get(args_, s, cch); }
  STDMETHODIMP SetArguments(LPCSTR s) override { return Set("SetArguments", args_, s); }
  STDMETHODIMP GetHotkey(WORD* k) override {
    if (!k) return E_INVALIDARG;
    *k = hotkey_;
    return S_OK;
  }
  STDMETHODIMP SetHotkey(WORD k) override {
    hotkey_ = k;
    return S_OK;
  }
  STDMETHODIMP GetShowCmd(int* c) override {
    if (!c) return E_INVALIDARG;
    *c = showCmd_;
    return S_OK;
  }
  STDMETHODIMP SetShowCmd(int c) override {
    showCmd_ = c;
    return S_OK;
  }
  STDMETHODIMP GetIconLocation(LPSTR s, int cch, int* i) override {
    if (i) *i = iconIndex_;
    return Get(icon_, s, cch);
  }
  STDMETHODIMP SetIconLocation(LPCSTR s, int i) override {
    iconIndex_ = i;
    return Set("SetIconLocation", icon_, s);
  }
  STDMETHODIMP SetRelativePath(LPCSTR s, DWORD) override { return Set("SetRelativePath", relPath_, s); }
  STDMETHODIMP Resolve(HWND, DWORD) override { return S_OK; }
  STDMETHODIMP SetPath(LPCSTR s) override { return Set("SetPath", path_, s); }

  // IPersistFile.
  STDMETHODIMP GetClassID(CLSID* id) override {
    if (!id) return E_POINTER;
    *id = kClsidShellLink;
    return S_OK;
  }
  STDMETHODIMP IsDirty() override { return S_OK; }
  // The fields are replaced only after the file has been read and parsed, so a failed load leaves
  // the link as it was.
  STDMETHODIMP Load(LPCOLESTR name, DWORD) override {
    std::string p = Narrow(name);
    std::string bytes;
    DWORD err;
    if (!name) return Log("Load", "", E_INVALIDARG);
    if (!MachineReadFile(p, bytes, err)) return Log("Load", p, HRESULT_FROM_WIN32(err));
    std::optional<LinkInfo> li = ReadLinkBytes(bytes);
    if (!li) return Log("Load", p, E_FAIL);
    path_ = li->target;
    workDir_ = li->workingDir;
    args_ = li->arguments;
    desc_ = li->description;
    icon_ = li->iconPath;
    iconIndex_ = li->iconIndex;
    showCmd_ = li->showCmd;
    // Kept as given, not normalized; Save with a null name writes back to it.
    curFile_ = name;
    return Log("Load", p, S_OK);
  }
  // A null name means the file last loaded or remembered; with none, the call fails with
  // E_INVALIDARG.
  STDMETHODIMP Save(LPCOLESTR name, BOOL remember) override {
    std::u16string use = name ? std::u16string(name) : curFile_;
    if (use.empty()) return Log("Save", "", E_INVALIDARG);
    std::string p = Narrow(use.c_str());
    std::string full;
    DWORD err;
    if (!NormalizePath(p.c_str(), full, err)) return Log("Save", p, HRESULT_FROM_WIN32(err));
    // Injected failures: a save straight into a listed special folder is denied, whatever the
    // letter case, while a subfolder of it is not affected. This needs the normalized path, since
    // a relative name has no comparable parent.
    for (int csidl : M().linkSaveFaults) {
      std::string folder;
      if (SpecialFolderPath(csidl, folder) && EqualFold(ParentOf(full), folder)) return Log("Save", p, E_ACCESSDENIED);
    }
    std::string bytes = WriteLinkFile(path_, workDir_, args_, desc_, icon_, iconIndex_, showCmd_);
    if (!MachineWriteFile(full, bytes, err)) return Log("Save", p, HRESULT_FROM_WIN32(err));
    // Reached only after a successful write, so a failed save does not change the current file.
    if (remember) curFile_ = use;
    return Log("Save", p, S_OK);
  }
  STDMETHODIMP SaveCompleted(LPCOLESTR name) override { return Log("SaveCompleted", Narrow(name), S_OK); }
  // With no current file the caller still gets an allocated empty string and S_FALSE, and must
  // free it with CoTaskMemFree as on success.
  STDMETHODIMP GetCurFile(LPOLESTR* out) override {
    if (!out) return E_POINTER;
    *out = (LPOLESTR)CoTaskMemAlloc((curFile_.size() + 1) * sizeof(OLECHAR));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, curFile_.c_str(), (curFile_.size() + 1) * sizeof(OLECHAR));
    return curFile_.empty() ? S_FALSE : S_OK;
  }

 private:
  HRESULT Get(const std::string& v, LPSTR s, int cch) {
    if (!s || cch <= 0) return E_INVALIDARG;
    lstrcpynA(s, v.c_str(), cch);
    return S_OK;
  }
  // Null is refused and keeps the old value; an empty string clears the field. Both outcomes are
  // logged, whereas Get logs nothing.
  HRESULT Set(const char* call, std::string& field, LPCSTR s) {
    if (!s) return Log(call, "", E_INVALIDARG);
    field = s;
    return Log(call, s, S_OK);
  }

  // Starts with the creator's own reference, which CoCreateInstance gives up once QueryInterface
  // has run.
  ULONG refs_ = 1;
  std::string path_, desc_, workDir_, args_, icon_, relPath_;
  int iconIndex_ = 0;
  int showCmd_ = 1;
  WORD hotkey_ = 0;
  std::u16string curFile_;
};

}  // namespace

HRESULT WINAPI CoInitialize(LPVOID) {
  Machine& m = M();
  // Only the first of nested calls returns S_OK; later ones return S_FALSE, which is still a
  // success and needs its own CoUninitialize.
  HRESULT hr = m.comInit++ == 0 ? S_OK : S_FALSE;
  return Log("CoInitialize", "", hr);
}

void WINAPI CoUninitialize(void) {
  Machine& m = M();
  // Surplus calls stop at zero; a negative count would make a later CoInitialize leave COM
  // unusable.
  if (m.comInit > 0) --m.comInit;
  Log("CoUninitialize", "", S_OK);
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD ctx, REFIID riid, LPVOID* ppv) {
  Machine& m = M();
  std::string arg = IidName(riid);
  if (!ppv) return Log("CoCreateInstance", arg, E_POINTER);
  *ppv = nullptr;
  if (m.comInit <= 0) return Log("CoCreateInstance", arg, CO_E_NOTINITIALIZED);
  // Injected failures: a positive count is used up, so 2 fails two calls and lets the third
  // through, while a negative one fails without end. Calls refused above do not use it up.
  if (m.coFailTimes != 0) {
    if (m.coFailTimes > 0) --m.coFailTimes;
    return Log("CoCreateInstance", arg, m.coFail);
  }
  if (clsid != kClsidShellLink || !(ctx & CLSCTX_INPROC_SERVER)) return Log("CoCreateInstance", arg, REGDB_E_CLASSNOTREG);
  if (outer) return Log("CoCreateInstance", arg, CLASS_E_NOAGGREGATION);
  ShellLink* link = new (std::nothrow) ShellLink();
  if (!link) return Log("CoCreateInstance", arg, E_OUTOFMEMORY);
  size_t before = m.comCalls.size();
  // QueryInterface raises the count from 1 to 2 and the Release below leaves the caller's 1. If
  // the interface is refused, the same Release takes it from 1 to 0 and deletes the object, with
  // *ppv left null.
  HRESULT hr = link->QueryInterface(riid, ppv);
  m.comCalls.resize(before);  // the inner QueryInterface is part of this call
  ULONG left = static_cast<IShellLinkA*>(link)->Release();
  // Drops the entry Release just logged, so the log shows one CoCreateInstance entry for the whole
  // call.
  m.comCalls.resize(before);
  (void)left;
  if (FAILED(hr)) return Log("CoCreateInstance", arg, E_NOINTERFACE);
  return Log("CoCreateInstance", arg, S_OK);
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) { return ShellAlloc(cb); }
void WINAPI CoTaskMemFree(LPVOID pv) { ShellFree(pv); }

HRESULT WINAPI SHGetMalloc(LPMALLOC* ppMalloc) {
  if (!ppMalloc) return Log("SHGetMalloc", "", E_INVALIDARG);
  *ppMalloc = &g_shellMalloc;
  return Log("SHGetMalloc", "", S_OK);
}

HRESULT WINAPI SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* ppidl) {
  std::string arg = std::to_string(csidl);
  if (!ppidl) return Log("SHGetSpecialFolderLocation", arg, E_INVALIDARG);
  *ppidl = nullptr;
  std::string path;
  // An unknown csidl gives E_INVALIDARG; a known one whose folder does not exist on the simulated
  // machine gives E_FAIL below.
  if (!SpecialFolderPath(csidl, path)) return Log("SHGetSpecialFolderLocation", arg, E_INVALIDARG);
  Resolved r = Resolve(path.c_str());
  if (!r.ok || !HostIsDir(r.host)) return Log("SHGetSpecialFolderLocation", arg, E_FAIL);
  *ppidl = MakePidl(path);
  return Log("SHGetSpecialFolderLocation", arg, *ppidl ? S_OK : E_OUTOFMEMORY);
}

// out must hold MAX_PATH characters, as no size is passed. A path of 259 characters still fits
// with its null; a longer one, or a list that cannot be read, gives "" and FALSE. The list stays
// the caller's to free.
BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR out) {
  std::string path;
  if (!out || !PidlPath(pidl, path) || path.size() >= MAX_PATH) {
    if (out) out[0] = 0;
    Log("SHGetPathFromIDListA", "", E_FAIL);
    return FALSE;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  Log("SHGetPathFromIDListA", path, S_OK);
  return TRUE;
}
