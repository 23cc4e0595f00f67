// The registry: trees of keys per root, saved to the machine's folder after every change.
#include <cstring>
#include <iterator>

#include "kernel/machine.h"

using namespace hostwin;
using namespace hostwin::detail;

namespace hostwin::detail {

// The handle is cut to 32 bits so that the predefined keys, which 64-bit Windows headers
// sign-extend, still match these cases. The HKCU tag carries the folded user name, so each user
// has a separate tree, and a handle opened earlier keeps the tag of the user it was opened for.
std::string RootTag(HKEY root) {
  switch ((uint32_t)(uintptr_t)root) {
    case 0x80000000u: return "HKCR";
    case 0x80000001u: return "HKCU:" + Fold(M().user);
    case 0x80000002u: return "HKLM";
    case 0x80000003u: return "HKU";
    default: return "";
  }
}

// Empty parts are dropped, so "A\\B\" with a doubled and a closing backslash still gives A and B.
// Names are appended to spelt in step with the result, so index i means the same part in both if
// spelt starts empty.
std::vector<std::string> SplitKey(const std::string& path, std::vector<std::string>* spelt) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&]() {
    if (!cur.empty()) {
      out.push_back(Fold(cur));
      if (spelt) spelt->push_back(cur);
    }
    cur.clear();
  };
  for (size_t i = 0; i < path.size(); ++i) {
    // The second byte of a double-byte character can have the value of a backslash, so both bytes
    // are taken together here; otherwise such a name would be split in the middle.
    if (IsLead((BYTE)path[i]) && i + 1 < path.size()) {
      cur += path[i++];
      cur += path[i];
    } else if (path[i] == '\\') {
      flush();
    } else {
      cur += path[i];
    }
  }
  flush();
  return out;
}

// Looks up without creating anything; the names must already be folded. An empty path gives the
// root node of the tree. The pointer leads into the map and holds until that key or one above it
// is erased.
RegNode* FindNode(const std::string& tag, const std::vector<std::string>& path) {
  auto it = M().registry.find(tag);
  if (it == M().registry.end()) return nullptr;
  RegNode* n = &it->second;
  for (auto& p : path) {
    auto s = n->subkeys.find(p);
    if (s == n->subkeys.end()) return nullptr;
    n = &s->second;
  }
  return n;
}

namespace {
// Fields are written in hex so that spaces, line ends and null bytes in names or data cannot be
// mistaken for the separators that LoadRegistry splits on.
std::string Line(const std::string& kind, const std::vector<std::string>& fields) {
  std::string r = kind;
  for (auto& f : fields) r += " " + ToHex(f);
  return r + "\n";
}

// A key's K line comes before its V lines and before its subkeys, an order LoadRegistry depends on
// because it attaches a value only to a key it already knows.
void SaveNode(std::string& out, const std::string& tag, const std::string& path, const RegNode& n) {
  out += Line("K", {tag, path, n.name});
  for (auto& v : n.values) out += Line("V", {tag, path, v.name, std::to_string(v.type), v.bytes});
  for (auto& s : n.subkeys) SaveNode(out, tag, path.empty() ? s.first : path + "\\" + s.first, s.second);
}
}  // namespace

void SaveRegistry() {
  Machine& m = M();
  if (m.root.empty()) return;
  std::string out = "hostwin-registry 1\n";
  for (auto& t : m.registry)
    for (auto& s : t.second.subkeys) SaveNode(out, t.first, s.first, s.second);
  HostWrite(m.root + "/registry.dat", out);
}

void LoadRegistry() {
  Machine& m = M();
  // Clearing comes before reading, so a machine without a registry file ends up with an empty
  // registry instead of the previous one.
  m.registry.clear();
  std::string bytes;
  if (!HostRead(m.root + "/registry.dat", bytes)) return;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string::npos) nl = bytes.size();
    std::string line = bytes.substr(pos, nl - pos);
    pos = nl + 1;
    std::vector<std::string> f;
    size_t p = 0;
    // The test is <= so that an empty last field is kept: "K 41 42 " has 8 characters, p reaches 8
    // after the third field, and a fourth, empty one is added.
    while (p <= line.size()) {
      size_t sp = line.find(' ', p);
      if (sp == std::string::npos) sp = line.size();
      f.push_back(line.substr(p, sp - p));
      p = sp + 1;
    }
    // This also passes over the heading line and blank lines.
    if (f.empty() || (f[0] != "K" && f[0] != "V")) continue;
    std::vector<std::string> d(f.size() - 1);
    bool ok = true;
    for (size_t i = 1; i < f.size(); ++i) ok = ok && FromHex(f[i], d[i - 1]);
    // One field that does not decode drops the whole line; loading goes on with the next.
    if (!ok) continue;
    if (f[0] == "K" && d.size() == 3) {
      RegNode* n = &m.registry[d[0]];
      // Missing keys on the way are created with an empty name, which their own K line fills in.
      for (auto& part : SplitKey(d[1], nullptr)) n = &n->subkeys[part];
      n->name = d[2];
    } else if (f[0] == "V" && d.size() == 5) {
      RegNode* n = FindNode(d[0], SplitKey(d[1], nullptr));
      if (n) n->values.push_back(RegValueEntry{d[2], (DWORD)std::strtoul(d[3].c_str(), nullptr, 10), d[4]});
    }
  }
}

}  // namespace hostwin::detail

namespace {

// The tree and path that a handle stands for; false for a handle that is not open.
bool Target(HKEY h, KeyHandle& out) {
  // Root handles need no entry in the handle table: they stand for an empty path with full access.
  // Other handles are copied out, so a caller may extend the path without changing the open
  // handle.
  std::string tag = RootTag(h);
  if (!tag.empty()) {
    out.tag = tag;
    out.path.clear();
    out.sam = KEY_ALL_ACCESS;
    return true;
  }
  auto it = M().keys.find((uintptr_t)h);
  if (it == M().keys.end()) return false;
  out = it->second;
  return true;
}

std::string RootName(const std::string& tag) {
  if (tag.compare(0, 5, "HKCU:") == 0) return "HKCU";
  return tag;
}

// Turns folded names back into the spelling stored in the tree. From the first missing key on, the
// folded names are used: with only Software present, SOFTWARE\NEW gives "Software\NEW".
std::string SpeltPath(const std::string& tag, const std::vector<std::string>& path) {
  std::string r;
  auto it = M().registry.find(tag);
  const RegNode* n = it == M().registry.end() ? nullptr : &it->second;
  for (auto& p : path) {
    const RegNode* next = nullptr;
    if (n) {
      auto s = n->subkeys.find(p);
      if (s != n->subkeys.end()) next = &s->second;
    }
    if (!r.empty()) r += "\\";
    r += next ? next->name : p;
    n = next;
  }
  return r;
}

// Whether faults name the key (or, with below, a key above it).
bool Listed(const std::vector<std::pair<std::string, std::string>>& faults, const std::string& tag,
            const std::vector<std::string>& path, bool below) {
  std::string joined;
  for (auto& p : path) joined += (joined.empty() ? "" : "\\") + p;
  for (auto& f : faults) {
    if (f.first != tag) continue;
    // The added backslash keeps the match on whole names: a fault on SOFTWARE\A covers
    // SOFTWARE\A\B but not SOFTWARE\AB.
    if (joined == f.second || (below && joined.compare(0, f.second.size() + 1, f.second + "\\") == 0))
      return true;
  }
  return false;
}

bool Blocked(const std::string& tag, const std::vector<std::string>& path) {
  return Listed(M().regFaults, tag, path, true);
}

// A handle keeps the path, not a node pointer, so it can outlive its key; later calls look the
// path up again and can report ERROR_KEY_DELETED.
HKEY NewKey(const KeyHandle& k) {
  uintptr_t h = NewHandle();
  M().keys[h] = k;
  return (HKEY)h;
}

// A null name and "" both mean the unnamed value. The node must not be null, and the result points
// into the vector, so adding or erasing values invalidates it.
RegValueEntry* FindValue(RegNode* n, const char* name) {
  std::string f = Fold(name ? name : "");
  for (auto& v : n->values)
    if (Fold(v.name) == f) return &v;
  return nullptr;
}

// The key's spelling is looked up at the time of the call, so it matters whether this runs before
// or after a change to the tree.
void Record(const char* call, const KeyHandle& k, const std::string& name, DWORD type, const std::string& data,
            DWORD sam, DWORD options, DWORD disposition, LONG result) {
  RegWrite w;
  w.call = call;
  w.root = RootName(k.tag);
  w.key = SpeltPath(k.tag, k.path);
  w.name = name;
  w.type = type;
  w.data = data;
  w.sam = sam;
  w.options = options;
  w.disposition = disposition;
  w.result = result;
  M().regWrites.push_back(w);
}

}  // namespace

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR sub, DWORD, REGSAM sam, PHKEY out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  KeyHandle k;
  if (!Target(hKey, k)) return ERROR_INVALID_HANDLE;
  if (sub && sub[0] == '\\') return ERROR_BAD_PATHNAME;
  for (auto& p : SplitKey(sub ? sub : "", nullptr)) k.path.push_back(p);
  if (!k.path.empty() && !FindNode(k.tag, k.path)) return ERROR_FILE_NOT_FOUND;
  // Opening a root that has no tree yet creates an empty one, so that RegSetValueExA through the
  // new handle finds a node.
  if (k.path.empty() && !FindNode(k.tag, k.path)) M().registry[k.tag];
  // The new handle gets the rights asked for, whatever the parent handle had.
  k.sam = sam;
  *out = NewKey(k);
  return ERROR_SUCCESS;
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR sub, DWORD, LPSTR, DWORD options, REGSAM sam,
                            LPSECURITY_ATTRIBUTES, PHKEY out, LPDWORD disposition) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  KeyHandle k;
  if (!Target(hKey, k)) return ERROR_INVALID_HANDLE;
  // The full target path goes into rec, for the records and the new handle, while k stays at the
  // key the caller passed in.
  KeyHandle rec = k;
  std::vector<std::string> spelt;
  std::vector<std::string> parts = SplitKey(sub ? sub : "", &spelt);
  for (auto& p : parts) rec.path.push_back(p);
  if (!sub || sub[0] == '\\') {
    LONG r = sub ? ERROR_BAD_PATHNAME : ERROR_INVALID_PARAMETER;
    Record("RegCreateKeyExA", rec, "", 0, "", sam, options, 0, r);
    return r;
  }
  // A root without a tree is let through, as its tree is created below; any other missing base key
  // has been deleted since it was opened.
  if (FindNode(k.tag, k.path) == nullptr && !k.path.empty()) {
    Record("RegCreateKeyExA", rec, "", 0, "", sam, options, 0, ERROR_KEY_DELETED);
    return ERROR_KEY_DELETED;
  }
  if (Blocked(k.tag, rec.path)) {
    Record("RegCreateKeyExA", rec, "", 0, "", sam, options, 0, ERROR_ACCESS_DENIED);
    return ERROR_ACCESS_DENIED;
  }
  // The right to create is needed only when the target is missing, so a handle without it can
  // still open an existing key here.
  if (!parts.empty() && !(k.sam & KEY_CREATE_SUB_KEY) && !FindNode(k.tag, rec.path)) {
    Record("RegCreateKeyExA", rec, "", 0, "", sam, options, 0, ERROR_ACCESS_DENIED);
    return ERROR_ACCESS_DENIED;
  }
  RegNode* n = &M().registry[k.tag];
  // The check above has shown that this path exists, so the indexing adds no keys.
  for (auto& p : k.path) n = &n->subkeys[p];
  bool created = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto it = n->subkeys.find(parts[i]);
    if (it == n->subkeys.end()) {
      // One new part is enough: creating A\B where only A exists reports REG_CREATED_NEW_KEY.
      // Existing parts keep their first spelling.
      created = true;
      RegNode fresh;
      fresh.name = spelt[i];
      it = n->subkeys.emplace(parts[i], fresh).first;
    }
    n = &it->second;
  }
  DWORD disp = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  if (disposition) *disposition = disp;
  if (created) SaveRegistry();
  rec.sam = sam;
  *out = NewKey(rec);
  // Recorded after the keys exist, so that the path shows their stored spelling.
  Record("RegCreateKeyExA", rec, "", 0, "", sam, options, disp, ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD cb) {
  KeyHandle k;
  if (!Target(hKey, k)) return ERROR_INVALID_HANDLE;
  std::string bytes = data ? std::string((const char*)data, cb) : std::string();
  std::string nm = name ? name : "";
  LONG r = ERROR_SUCCESS;
  RegNode* n = FindNode(k.tag, k.path);
  // The first failure found decides the result, and each outcome from here on is recorded. Null
  // data with a zero size is valid and stores an empty value.
  if (!data && cb) r = ERROR_NOACCESS;
  if (r == ERROR_SUCCESS && !n) r = ERROR_KEY_DELETED;
  if (r == ERROR_SUCCESS && !(k.sam & KEY_SET_VALUE)) r = ERROR_ACCESS_DENIED;
  if (r == ERROR_SUCCESS) {
    RegValueEntry* v = FindValue(n, name);
    if (v) {
      // Replacing keeps the value's place in the order and the spelling of its name.
      v->type = type;
      v->bytes = bytes;
    } else {
      n->values.push_back(RegValueEntry{nm, type, bytes});
    }
    SaveRegistry();
  }
  Record("RegSetValueExA", k, nm, type, bytes, 0, 0, 0, r);
  return r;
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD cb) {
  KeyHandle k;
  if (!Target(hKey, k)) return ERROR_INVALID_HANDLE;
  if (reserved || (data && !cb)) return ERROR_INVALID_PARAMETER;
  RegNode* n = FindNode(k.tag, k.path);
  // A root without a tree counts as empty, not as deleted.
  if (!n) return k.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  if (!(k.sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  RegValueEntry* v = FindValue(n, name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  // The type is set before the size is checked, so a caller that gets ERROR_MORE_DATA has it too.
  if (type) *type = v->type;
  DWORD size = (DWORD)v->bytes.size();
  // Data is null here as well, since data without a size was refused above; the call only asks for
  // the type or whether the value exists.
  if (!cb) return ERROR_SUCCESS;
  if (!data) {
    *cb = size;
    return ERROR_SUCCESS;
  }
  // The buffer stays untouched and the needed size is returned: 10 stored bytes against a *cb of 4
  // set it to 10.
  if (*cb < size) {
    *cb = size;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, v->bytes.data(), size);
  *cb = size;
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  if (!RootTag(hKey).empty()) return ERROR_SUCCESS;
  return M().keys.erase((uintptr_t)hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG WINAPI RegEnumKeyA(HKEY hKey, DWORD index, LPSTR name, DWORD size) {
  KeyHandle k;
  if (!Target(hKey, k)) return ERROR_INVALID_HANDLE;
  RegNode* n = FindNode(k.tag, k.path);
  if (!n) return k.path.empty() ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  if (!(k.sam & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  if (index >= n->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  // The index counts in folded-name order and shifts when keys change: with A, B and C, deleting A
  // after reading index 0 makes index 1 give C, passing over B.
  auto it = n->subkeys.begin();
  std::advance(it, index);
  const std::string& spelt = it->second.name;
  // The size must include the terminator, so "Run" needs 4.
  if (!name || spelt.size() + 1 > size) return ERROR_MORE_DATA;
  std::memcpy(name, spelt.c_str(), spelt.size() + 1);
  return ERROR_SUCCESS;
}

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR sub) {
  KeyHandle k;
  if (!Target(hKey, k)) return ERROR_INVALID_HANDLE;
  // As Wine: a leading backslash is refused, doubled and closing ones are passed over, and the
  // empty name deletes the key that the handle stands for.
  if (!sub || (!*sub && k.path.empty())) return ERROR_BADKEY;
  if (sub[0] == '\\') return ERROR_BAD_PATHNAME;
  KeyHandle rec = k;
  for (auto& p : SplitKey(sub, nullptr)) rec.path.push_back(p);
  LONG r = ERROR_SUCCESS;
  RegNode* n = FindNode(rec.tag, rec.path);
  if (!n || rec.path.empty() || (*sub && rec.path.size() == k.path.size())) r = ERROR_FILE_NOT_FOUND;
  else if (!n->subkeys.empty() || Listed(M().regDeleteFaults, rec.tag, rec.path, false)) r = ERROR_ACCESS_DENIED;
  // Taken before the key is erased, since afterwards its last name would come back folded. The
  // record below is filled in by hand for the same reason, as Record would look the path up too
  // late.
  std::string spelt = SpeltPath(rec.tag, rec.path);
  if (r == ERROR_SUCCESS) {
    std::vector<std::string> parent(rec.path.begin(), rec.path.end() - 1);
    // The parent is present because the key was found beneath it. Values go with the key, while a
    // key with subkeys was refused above.
    FindNode(rec.tag, parent)->subkeys.erase(rec.path.back());
    SaveRegistry();
  }
  RegWrite w;
  w.call = "RegDeleteKeyA";
  w.root = RootName(rec.tag);
  w.key = spelt;
  w.result = r;
  M().regWrites.push_back(w);
  return r;
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR name) {
  KeyHandle k;
  if (!Target(hKey, k)) return ERROR_INVALID_HANDLE;
  LONG r = ERROR_SUCCESS;
  RegNode* n = FindNode(k.tag, k.path);
  if (!n) r = ERROR_KEY_DELETED;
  else if (!(k.sam & KEY_SET_VALUE)) r = ERROR_ACCESS_DENIED;
  else {
    std::string f = Fold(name ? name : "");
    r = ERROR_FILE_NOT_FOUND;
    for (size_t i = 0; i < n->values.size(); ++i)
      if (Fold(n->values[i].name) == f) {
        n->values.erase(n->values.begin() + (long)i);
        r = ERROR_SUCCESS;
        SaveRegistry();
        // Erasing moves the later entries down, so the loop must not go on with the old index.
        break;
      }
  }
  Record("RegDeleteValueA", k, name ? name : "", 0, "", 0, 0, 0, r);
  return r;
}
