// Shell Link (.lnk) files: the binary format's header, LinkInfo and string data.
#include <sys/stat.h>

#include <cstring>

#include "kernel/machine.h"

using namespace hostwin;
using namespace hostwin::detail;

namespace {

// Builds a shortcut's bytes from plain strings and turns such bytes back into a LinkInfo. The
// writer appends a fixed header, a LinkInfo block and then counted strings; the reader walks the
// same order, because only the flags word tells which parts are present. Offsets inside the
// LinkInfo block count from the block's own start. Reads go through a bounds-checked Reader whose
// ok flag stays false after the first failure, so several reads can share one later test.
const uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
enum : uint32_t {
  kHasIdList = 1u << 0,
  kHasLinkInfo = 1u << 1,
  kHasName = 1u << 2,
  kHasRelativePath = 1u << 3,
  kHasWorkingDir = 1u << 4,
  kHasArguments = 1u << 5,
  kHasIconLocation = 1u << 6,
  kIsUnicode = 1u << 7,
};
const uint32_t kHeaderSize = 0x4C;

// Low byte first whatever the host's byte order: 0x4C is stored as 4C 00 00 00.
void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += (char)(v >> (8 * i));
}
void Put16(std::string& b, uint16_t v) {
  b += (char)v;
  b += (char)(v >> 8);
}
void Set32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (char)(v >> (8 * i));
}

// Reserves the 0x1C-byte header as zeros and fills in each offset once the data before it is in
// place. For the target C:\A.TXT the 17-byte volume part starts at 28, the path at 45 and the
// empty suffix at 54, which makes 55 bytes in all.
std::string LinkInfoBlock(const std::string& target) {
  std::string b(0x1C, '\0');
  PathParts p = SplitFull(target);
  bool unc = target.size() >= 2 && target[0] == '\\' && target[1] == '\\';
  if (unc) {
    std::string suffix;
    for (auto& n : p.names) suffix += (suffix.empty() ? "" : "\\") + n;
    Set32(b, 8, 2);  // CommonNetworkRelativeLinkAndPathSuffix
    Set32(b, 20, 0x1C);
    std::string cnrl;
    Put32(cnrl, 0);  // size, set below
    Put32(cnrl, 0);  // flags
    // The share name starts right after these five 32-bit fields, 20 bytes into this inner block.
    Put32(cnrl, 0x14);
    Put32(cnrl, 0);
    Put32(cnrl, 0);
    cnrl += p.root + '\0';
    Set32(cnrl, 0, (uint32_t)cnrl.size());
    b += cnrl;
    Set32(b, 24, (uint32_t)b.size());
    b += suffix + '\0';
  } else {
    Set32(b, 8, 1);  // VolumeIDAndLocalBasePath
    Set32(b, 12, 0x1C);
    std::string vol;
    Put32(vol, 0x11);
    Put32(vol, 3);  // DRIVE_FIXED
    Put32(vol, 0x1A2B3C4D);
    Put32(vol, 0x10);
    vol += '\0';
    b += vol;
    Set32(b, 16, (uint32_t)b.size());
    b += target + '\0';
    // The empty suffix still needs its zero byte, since the reader follows any nonzero suffix
    // offset and expects a terminated string there.
    Set32(b, 24, (uint32_t)b.size());
    b += '\0';
  }
  Set32(b, 0, (uint32_t)b.size());
  Set32(b, 4, 0x1C);
  return b;
}

// The count is in bytes and no zero follows; WriteLinkFile leaves kIsUnicode unset, so the reader
// takes one byte per character.
void PutString(std::string& b, const std::string& s) {
  Put16(b, (uint16_t)s.size());
  b += s;
}

struct Reader {
  const std::string& b;
  size_t pos = 0;
  bool ok = true;
  bool Need(size_t at, size_t n) {
    // Compares with the room left rather than adding at and n, which could wrap round for large
    // values.
    if (at > b.size() || n > b.size() - at) ok = false;
    return ok;
  }
  uint32_t U32(size_t at) {
    if (!Need(at, 4)) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | (uint8_t)b[at + i];
    return v;
  }
  uint16_t U16(size_t at) {
    if (!Need(at, 2)) return 0;
    return (uint16_t)((uint8_t)b[at] | ((uint8_t)b[at + 1] << 8));
  }
  // The zero must come before end; a string that runs up to end without one clears ok.
  std::string CStr(size_t at, size_t end) {
    std::string s;
    if (at >= end || end > b.size()) {
      ok = false;
      return s;
    }
    while (at < end && b[at]) s += b[at++];
    if (at == end) ok = false;
    return s;
  }
};

}  // namespace

namespace hostwin::detail {

std::string WriteLinkFile(const std::string& target, const std::string& workDir, const std::string& args,
                          const std::string& desc, const std::string& icon, int iconIndex, int showCmd) {
  uint32_t flags = kHasLinkInfo;
  if (!desc.empty()) flags |= kHasName;
  if (!workDir.empty()) flags |= kHasWorkingDir;
  if (!args.empty()) flags |= kHasArguments;
  if (!icon.empty()) flags |= kHasIconLocation;
  uint32_t attrs = 0, size = 0;
  Resolved r = Resolve(target.c_str());
  struct stat st;
  // A target that does not resolve or exist is no error: attributes and size stay 0.
  if (r.ok && stat(r.host.c_str(), &st) == 0) {
    attrs = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    size = S_ISDIR(st.st_mode) ? 0 : (uint32_t)st.st_size;
  }
  std::string b;
  Put32(b, kHeaderSize);
  b.append((const char*)kLinkClsid, 16);
  Put32(b, flags);
  Put32(b, attrs);
  b.append(24, '\0');  // creation, access and write times
  Put32(b, size);
  Put32(b, (uint32_t)iconIndex);
  Put32(b, (uint32_t)showCmd);
  Put16(b, 0);  // hot key
  // Fills the header up to its stated size: 66 bytes are written before this, 76 (0x4C) after it.
  b.append(10, '\0');
  b += LinkInfoBlock(target);
  if (flags & kHasName) PutString(b, desc);
  if (flags & kHasWorkingDir) PutString(b, workDir);
  if (flags & kHasArguments) PutString(b, args);
  if (flags & kHasIconLocation) PutString(b, icon);
  Put32(b, 0);  // terminal block
  return b;
}

}  // namespace hostwin::detail

namespace hostwin {

std::optional<LinkInfo> ReadLinkBytes(const std::string& bytes) {
  Reader r{bytes};
  // The size test must come before memcmp, which reads bytes 4 to 19 without a check of its own.
  if (r.U32(0) != kHeaderSize || !r.Need(0, kHeaderSize) || std::memcmp(bytes.data() + 4, kLinkClsid, 16) != 0)
    return std::nullopt;
  uint32_t flags = r.U32(20);
  LinkInfo li;
  li.iconIndex = (int)r.U32(56);
  li.showCmd = (int)r.U32(60);
  size_t pos = kHeaderSize;
  // The ID list is skipped unread: its 16-bit size, then that many bytes.
  if (flags & kHasIdList) pos += 2 + r.U16(pos);
  if (flags & kHasLinkInfo) {
    size_t at = pos;
    uint32_t size = r.U32(at);
    if (!r.ok || size < 0x1C || !r.Need(at, size)) return std::nullopt;
    size_t end = at + size;
    uint32_t infoFlags = r.U32(at + 8);
    uint32_t localOff = r.U32(at + 16), netOff = r.U32(at + 20), suffixOff = r.U32(at + 24);
    std::string suffix = suffixOff ? r.CStr(at + suffixOff, end) : "";
    if (infoFlags & 1) {
      li.target = r.CStr(at + localOff, end) + suffix;
    } else if (infoFlags & 2) {
      // The name offset counts from this inner block, not from the LinkInfo block.
      size_t cn = at + netOff;
      uint32_t nameOff = r.U32(cn + 8);
      std::string net = r.CStr(cn + nameOff, end);
      li.target = suffix.empty() ? net : net + "\\" + suffix;
    }
    if (!r.ok) return std::nullopt;
    pos = end;
  }
  bool unicode = (flags & kIsUnicode) != 0;
  auto readString = [&](std::string& out) {
    uint16_t count = r.U16(pos);
    pos += 2;
    size_t n = unicode ? (size_t)count * 2 : count;
    if (!r.Need(pos, n)) return;
    if (unicode) {
      std::u16string w;
      for (size_t i = 0; i < count; ++i) w += (char16_t)r.U16(pos + 2 * i);
      w += u'\0';
      // The length -1 makes the result include the terminator, which the assignment from c_str()
      // then drops.
      int len = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
      std::string s(len > 0 ? (size_t)len : 1, '\0');
      if (len > 0) WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, &s[0], len, nullptr, nullptr);
      out = s.c_str();
    } else {
      out = bytes.substr(pos, n);
    }
    pos += n;
  };
  // Read only to move pos past it; without that the later strings would be taken from the wrong
  // place.
  std::string relative;
  if (flags & kHasName) readString(li.description);
  if (flags & kHasRelativePath) readString(relative);
  if (flags & kHasWorkingDir) readString(li.workingDir);
  if (flags & kHasArguments) readString(li.arguments);
  if (flags & kHasIconLocation) readString(li.iconPath);
  if (!r.ok) return std::nullopt;
  return li;
}

std::optional<LinkInfo> ReadLink(const std::string& winPath) {
  std::string bytes;
  DWORD err;
  if (!MachineReadFile(winPath, bytes, err)) return std::nullopt;
  return ReadLinkBytes(bytes);
}

}  // namespace hostwin
