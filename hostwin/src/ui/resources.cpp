// Resources of the program: the compiled .res file, string tables, dialog templates, icons and
// cursors. Every read is bounds-checked; a malformed file or block is refused, never trusted.
#include <fstream>
#include <iterator>

#include "ui/ui_state.h"

namespace hostwin {
namespace ui {
namespace {

// Turns the bytes of a .res file into a list of entries held in the shared state, then answers
// string, icon and cursor requests from it. A load parses into a temporary list and replaces the
// shared one when the whole file is sound; a failed load leaves the list empty. Lookups go through
// FindRes, so resources must be loaded before strings or the program's own icons can be found.
// Icons and cursors share one table, and a handle is the entry's index in disguise. One small
// cursor over the bytes does the reading for files, dialog templates and string blocks.
struct Reader {
  // Held by reference, so the string must outlive the reader and stay unchanged while it is in
  // use.
  const std::string& b;
  size_t pos;
  size_t end;
  // Once false it stays false: later reads return 0 and do not move, so callers can read a run of
  // fields and test this once at the end.
  bool ok = true;
  Reader(const std::string& bytes, size_t p, size_t e) : b(bytes), pos(p), end(e) {}
  // Testing pos <= end first keeps the unsigned end - pos from wrapping to a huge count.
  bool Has(size_t n) const { return ok && pos <= end && end - pos >= n; }
  WORD U16() {
    if (!Has(2)) { ok = false; return 0; }
    // The BYTE casts stop a char of 0x80 or more from being sign-extended. Bytes 34 12 give
    // 0x1234.
    WORD v = (WORD)((BYTE)b[pos] | ((BYTE)b[pos + 1] << 8));
    pos += 2;
    return v;
  }
  DWORD U32() {
    WORD lo = U16();
    WORD hi = U16();
    return (DWORD)lo | ((DWORD)hi << 16);
  }
  // Consumes the terminating zero but does not return it. A string that runs off the end stops the
  // loop too, because the failed read clears ok; the partial text is still returned.
  std::u16string Str() {
    std::u16string s;
    for (;;) {
      WORD c = U16();
      if (!ok || c == 0) break;
      s.push_back((char16_t)c);
    }
    return s;
  }
  // An ordinal (0xFFFF, id) or a zero-terminated UTF-16 string.
  ResName Name() {
    ResName n;
    if (Has(2) && (BYTE)b[pos] == 0xFF && (BYTE)b[pos + 1] == 0xFF) {
      pos += 2;
      n.isId = true;
      n.id = U16();
    } else {
      n.isId = false;
      n.name = Str();
    }
    return n;
  }
  // Padding is counted from base, not from the start of the bytes. With to = 4, an offset of 34
  // moves to 36, and 36 stays put thanks to the outer % to. Padding cut short moves to end without
  // an error; the next read then fails.
  void Align(size_t base, size_t to) {
    size_t rel = pos - base;
    size_t pad = (to - rel % to) % to;
    if (pad > end - pos) { pos = end; return; }
    pos += pad;
  }
};

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? (char16_t)(c - 32) : c; }

// An ordinal and a text name never match each other. Text is compared without regard to case for
// a-z alone, one byte of want against one UTF-16 unit.
bool NameMatches(const ResName& n, LPCSTR want) {
  if (IS_INTRESOURCE(want)) return n.isId && n.id == (WORD)(uintptr_t)want;
  if (n.isId) return false;
  std::string w(want);
  // "#123" names an ordinal.
  if (w.size() > 1 && w[0] == '#') return false;
  if (w.size() != n.name.size()) return false;
  for (size_t i = 0; i < w.size(); ++i)
    if (Upper((char16_t)(BYTE)w[i]) != Upper(n.name[i])) return false;
  return true;
}

// Code page 1252's characters 0x80-0x9F.
const char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// Asks Windows for the length first, then converts into a buffer of that size. If either call
// fails, the table above is used, giving one byte for each UTF-16 unit.
std::string Utf16ToAnsi(const std::u16string& s) {
  if (s.empty()) return std::string();
  // The machine's ANSI code page when it can take the text; code page 1252 otherwise.
  int n = WideCharToMultiByte(CP_ACP, 0, s.data(), (int)s.size(), nullptr, 0, nullptr, nullptr);
  if (n > 0) {
    std::string a((size_t)n, '\0');
    if (WideCharToMultiByte(CP_ACP, 0, s.data(), (int)s.size(), &a[0], n, nullptr, nullptr) == n)
      return a;
  }
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    // These ranges have the same values in code page 1252 and in Unicode, so the low byte is the
    // answer.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back((char)c);
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; ++i)
      if (kCp1252High[i] != 0 && kCp1252High[i] == c) mapped = (char)(0x80 + i);
    out.push_back(mapped);
  }
  return out;
}

// On false, out may still hold the entries read before the bad one, so callers should drop it.
bool ParseRes(const std::string& bytes, std::vector<Resource>& out) {
  out.clear();
  size_t pos = 0;
  const size_t size = bytes.size();
  while (pos < size) {
    if (size - pos < 8) {
      // Padding at the very end is tolerated when it is zeros.
      for (size_t i = pos; i < size; ++i)
        if (bytes[i] != 0) return false;
      break;
    }
    Reader r(bytes, pos, size);
    DWORD dataSize = r.U32();
    DWORD headerSize = r.U32();
    // This check must come before the next one: it guarantees that size - pos - headerSize cannot
    // wrap below zero.
    if (headerSize < 24 || headerSize > size - pos) return false;
    if (dataSize > size - pos - headerSize) return false;
    // A second reader, bounded by the header, keeps a name without a terminator from running on
    // into the data.
    Reader h(bytes, pos + 8, pos + headerSize);
    Resource res;
    res.type = h.Name();
    res.name = h.Name();
    // The fixed fields start on a multiple of 4 from the entry's own start, after two names of
    // varying length.
    h.Align(pos, 4);
    h.U32();  // DataVersion
    h.U16();  // MemoryFlags
    res.language = h.U16();
    h.U32();  // Version
    h.U32();  // Characteristics
    if (!h.ok) return false;
    res.data = bytes.substr(pos + headerSize, dataSize);
    // An entry of type 0 without data carries nothing to look up, so it is passed over rather than
    // stored.
    bool emptyLead = res.type.isId && res.type.id == 0 && dataSize == 0;
    if (!emptyLead) out.push_back(std::move(res));
    size_t next = pos + headerSize + dataSize;
    // Entries start on multiples of 4: a 32-byte header with 5 data bytes at 0 ends at 37, and the
    // next entry starts at 40. The last entry may lack its padding; next then passes size and the
    // loop ends.
    next = (next + 3) & ~(size_t)3;
    if (next <= pos) return false;
    pos = next;
  }
  return true;
}

// The result points into the shared list, so loading resources again makes it invalid. Null means
// no such entry or an unusable name.
const Resource* FindRes(WORD type, LPCSTR name) {
  if (name == nullptr) return nullptr;
  // "#123" is the ordinal 123.
  LPCSTR key = name;
  if (!IS_INTRESOURCE(name) && name[0] == '#') {
    unsigned v = 0;
    const char* p = name + 1;
    bool digits = *p != 0;
    for (; *p; ++p) {
      // Testing v before multiplying keeps it from overflowing. "#70000" gets through the loop
      // with v = 70000 and is refused by the range check after it.
      if (*p < '0' || *p > '9' || v > 0xFFFF) { digits = false; break; }
      v = v * 10 + (unsigned)(*p - '0');
    }
    if (!digits || v > 0xFFFF) return nullptr;
    key = MAKEINTRESOURCEA(v);
  }
  const Resource* found = nullptr;
  for (const Resource& r : S().resources) {
    if (!r.type.isId || r.type.id != type || !NameMatches(r.name, key)) continue;
    // The first match is kept unless a later one has language 0x0409 and the kept one has not.
    // With 0x0407 followed by 0x0409, the second is returned.
    if (found == nullptr || (found->language != 0x0409 && r.language == 0x0409)) found = &r;
  }
  return found;
}

// Both layouts are read into the same structure. On false, t may be partly filled and should not
// be used.
bool ParseDialogTemplate(const std::string& data, DlgTemplate& t) {
  t = DlgTemplate();
  Reader r(data, 0, data.size());
  WORD w0 = r.U16();
  WORD w1 = r.U16();
  if (!r.ok) return false;
  t.extended = (w0 == 1 && w1 == 0xFFFF);
  // The two words were just a look ahead; in the standard layout they are the style, so reading
  // starts over.
  r.pos = 0;
  if (t.extended) {
    r.U16();
    r.U16();
    r.U32();  // help id
    t.exStyle = r.U32();
    t.style = r.U32();
  } else {
    // The standard layout has style before extended style, the reverse of the extended one. The
    // items below differ in the same way.
    t.style = r.U32();
    t.exStyle = r.U32();
  }
  WORD count = r.U16();
  t.x = (short)r.U16();
  t.y = (short)r.U16();
  t.cx = (short)r.U16();
  t.cy = (short)r.U16();
  ResName menu = r.Name();
  (void)menu;
  ResName cls = r.Name();
  // A zero word here reads as an empty name, which leaves className empty, as for the ordinary
  // dialog class.
  if (!cls.isId) t.className = Utf16ToAnsi(cls.name);
  t.title = Utf16ToAnsi(r.Str());
  if (t.style & DS_SETFONT) {
    t.hasFont = true;
    t.pointSize = r.U16();
    if (t.extended) {
      r.U16();  // weight
      r.U16();  // italic, charset
    }
    t.face = Utf16ToAnsi(r.Str());
  }
  if (!r.ok) return false;
  if (count > 255) return false;
  for (WORD i = 0; i < count; ++i) {
    // Each item starts on a multiple of 4 from the template's start, whatever length the strings
    // before it had.
    r.Align(0, 4);
    DlgItem it;
    if (t.extended) {
      r.U32();  // help id
      it.exStyle = r.U32();
      it.style = r.U32();
    } else {
      it.style = r.U32();
      it.exStyle = r.U32();
    }
    it.x = (short)r.U16();
    it.y = (short)r.U16();
    it.cx = (short)r.U16();
    it.cy = (short)r.U16();
    // The id takes four bytes in the extended layout and two in the standard one; reading the
    // wrong width would shift all that follows.
    it.id = t.extended ? r.U32() : r.U16();
    ResName c = r.Name();
    if (c.isId) {
      it.classIsAtom = true;
      it.atom = c.id;
    } else {
      it.className = Utf16ToAnsi(c.name);
    }
    ResName title = r.Name();
    if (title.isId) {
      it.titleIsOrdinal = true;
      it.titleOrdinal = title.id;
    } else {
      it.title = Utf16ToAnsi(title.name);
    }
    WORD extra = r.U16();
    if (!r.ok) return false;
    if (extra > 0) {
      if (!r.Has(extra)) return false;
      it.creationData = data.substr(r.pos, extra);
      r.pos += extra;
    }
    t.items.push_back(std::move(it));
  }
  return r.ok;
}

// Returns the index that the handle is made from, so entries must keep their place in the list
// while handles are in use.
int AddIcon(const Icon& icon) {
  S().icons.push_back(icon);
  return (int)S().icons.size() - 1;
}

}  // namespace ui

using namespace ui;

// Whatever was loaded before is gone in either case: replaced on success, cleared on failure.
bool LoadResourceBytes(const std::string& resBytes) {
  std::vector<Resource> parsed;
  if (!ParseRes(resBytes, parsed)) {
    S().resources.clear();
    return false;
  }
  S().resources = std::move(parsed);
  return true;
}

bool LoadResourceFile(const std::string& resPath) {
  std::ifstream in(resPath, std::ios::binary);
  if (!in) {
    S().resources.clear();
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return LoadResourceBytes(bytes);
}

HINSTANCE ModuleInstance() { return (HINSTANCE)kInstance; }

// Undoes the handle sum: 0x0C000008 is index 2. Gives -1 for a foreign value, for a cursor, and
// also for an icon that has no group ordinal.
int IconGroupOf(HICON icon) {
  uintptr_t v = (uintptr_t)icon;
  if (v < kIconBase || (v - kIconBase) % 4 != 0) return -1;
  size_t i = (v - kIconBase) / 4;
  if (i >= S().icons.size() || S().icons[i].cursor) return -1;
  return S().icons[i].group;
}

int CursorIdOf(HCURSOR cursor) {
  uintptr_t v = (uintptr_t)cursor;
  if (v < kIconBase || (v - kIconBase) % 4 != 0) return -1;
  size_t i = (v - kIconBase) / 4;
  if (i >= S().icons.size() || !S().icons[i].cursor) return -1;
  return S().icons[i].system;
}

}  // namespace hostwin

using namespace hostwin;
using namespace hostwin::ui;

namespace {
bool OwnModule(HINSTANCE h) { return h == NULL || (uintptr_t)h == kInstance; }
}  // namespace

// Strings lie in blocks of 16, numbered from 1: id 100 is slot 4 of block 7. A missing block
// quietly gives 0 and an empty buffer; a damaged one also records an error.
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  if (lpBuffer == nullptr || cchBufferMax <= 0) return 0;
  lpBuffer[0] = 0;
  if (!OwnModule(hInstance) || uID > 0xFFFF) return 0;
  const Resource* r = FindRes(6, MAKEINTRESOURCEA((uID >> 4) + 1));
  if (r == nullptr) return 0;
  Reader rd(r->data, 0, r->data.size());
  std::u16string s;
  // Slots have a length word and no index, so those before the wanted one must be walked over. An
  // unused slot has length 0.
  for (UINT i = 0; i <= (uID & 15); ++i) {
    WORD len = rd.U16();
    if (!rd.ok || !rd.Has((size_t)len * 2)) {
      AddError(UiErrorKind::BadResources, "string block of id " + std::to_string(uID));
      return 0;
    }
    if (i == (uID & 15)) {
      for (WORD k = 0; k < len; ++k) s.push_back((char16_t)rd.U16());
    } else {
      rd.pos += (size_t)len * 2;
    }
  }
  std::string a = Utf16ToAnsi(s);
  // One byte is kept for the terminator: with a buffer of 5, at most 4 bytes are copied. The
  // returned count leaves the terminator out.
  size_t n = a.size() < (size_t)cchBufferMax - 1 ? a.size() : (size_t)cchBufferMax - 1;
  for (size_t i = 0; i < n; ++i) lpBuffer[i] = a[i];
  lpBuffer[n] = 0;
  return (int)n;
}

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  if (lpIconName == nullptr) return NULL;
  Icon icon;
  if (hInstance == NULL) {
    if (!IS_INTRESOURCE(lpIconName)) return NULL;
    WORD id = (WORD)(uintptr_t)lpIconName;
    if (id < 32512 || id > 32518) return NULL;
    icon.system = id;
  } else {
    if ((uintptr_t)hInstance != kInstance) return NULL;
    if (FindRes(14, lpIconName) == nullptr) return NULL;
    icon.group = IS_INTRESOURCE(lpIconName) ? (WORD)(uintptr_t)lpIconName : -1;
  }
  // The same icon asked for twice gives the same handle, as shared icons do.
  for (size_t i = 0; i < S().icons.size(); ++i) {
    const Icon& o = S().icons[i];
    // An icon loaded by text name has -1 in both fields. Without the last test, two different
    // named icons would share a handle.
    if (!o.cursor && o.group == icon.group && o.system == icon.system && (icon.group != -1 || icon.system != -1))
      return (HICON)(kIconBase + 4 * i);
  }
  return (HICON)(kIconBase + 4 * (size_t)AddIcon(icon));
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  if (hInstance != NULL || lpCursorName == nullptr || !IS_INTRESOURCE(lpCursorName)) return NULL;
  WORD id = (WORD)(uintptr_t)lpCursorName;
  // Cursor ids have gaps, so they are listed rather than tested as a range.
  static const WORD kKnown[] = {32512, 32513, 32514, 32515, 32516, 32640, 32641, 32642,
                                32643, 32644, 32645, 32646, 32648, 32649, 32650, 32651};
  bool known = false;
  for (WORD k : kKnown) known = known || k == id;
  if (!known) return NULL;
  for (size_t i = 0; i < S().icons.size(); ++i)
    if (S().icons[i].cursor && S().icons[i].system == id) return (HCURSOR)(kIconBase + 4 * i);
  Icon c;
  c.cursor = true;
  c.system = id;
  return (HCURSOR)(kIconBase + 4 * (size_t)AddIcon(c));
}
