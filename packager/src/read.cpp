// Reading installers: the trailer found (before a signer's certificate table) and checked
// against the file, every member checked against the integrity record and by a full expansion,
// and named from the script; `list` shows the result and `unpack` writes it out.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include <sys/stat.h>

#include <format/installer.h>
#include <format/integrity.h>
#include <format/members.h>
#include <format/signature.h>

#include "files.h"
#include "names.h"
#include "ravelpod/ini.h"
#include "ravelpod/pack.h"
#include "szdd/szdd.h"

namespace ravelpod {

namespace {

// The member order's questions, answered from a script as the installer reads it.
struct ScriptLists {
  const IniFile& ini;
  std::string Uninstaller() const {
    return ini.GetString(format::kScriptGenSection, format::kScriptUninstallKey);
  }
  bool NamesUninstaller() const { return !Uninstaller().empty(); }
  uint32_t EntryCount(const char* section) const { return ini.GetInt(section, format::kScriptCountKey); }
};

std::string CrcText(uint32_t crc, uint32_t recorded) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "CRC-32 %08x where the record says %08x", crc, recorded);
  return buf;
}

bool ReadAt(FILE* f, uint64_t offset, void* buf, size_t size) {
  if (fseeko(f, off_t(offset), SEEK_SET) != 0) return false;
  return std::fread(buf, 1, size, f) == size;
}

// Expands `stored` bytes at the file's position; *kept receives the output
// when keep is set, *crc the CRC-32 of the stored bytes. A member that declares
// more than max_length bytes stops at its header. Returns "" or the problem.
std::string CheckMember(FILE* f, uint32_t stored, bool keep, std::vector<uint8_t>* kept, uint32_t* expanded,
                        uint32_t* crc, const std::function<bool(const uint8_t*, size_t)>& sink = nullptr,
                        uint64_t max_length = szdd::kDefaultMaxLength) {
  format::Crc32Wide sum;
  *crc = sum.Value();
  szdd::Expander e(max_length);
  // No bigger than the member: an installer may hold many tiny ones.
  std::vector<uint8_t> buf(size_t(std::min<uint64_t>(stored, 1 << 16))), out;
  uint64_t left = stored;
  szdd::Status s = szdd::Status::Ok;
  while (left > 0 && s == szdd::Status::Ok) {
    size_t want = size_t(std::min<uint64_t>(left, buf.size()));
    if (std::fread(buf.data(), 1, want, f) != want) return "cannot be read";
    left -= want;
    sum.Update(buf.data(), uint32_t(want));
    *crc = sum.Value();
    out.clear();
    s = e.Update(buf.data(), want, &out);
    if (keep) kept->insert(kept->end(), out.begin(), out.end());
    if (sink && !out.empty() && !sink(out.data(), out.size())) return "cannot be written";
  }
  // The CRC covers every stored byte, also those past where the expansion gave up.
  while (left > 0) {
    size_t want = size_t(std::min<uint64_t>(left, buf.size()));
    if (std::fread(buf.data(), 1, want, f) != want) return "cannot be read";
    left -= want;
    sum.Update(buf.data(), uint32_t(want));
    *crc = sum.Value();
  }
  *expanded = e.expanded_length();
  if (s == szdd::Status::TooLarge) {
    return "expands to " + std::to_string(*expanded) + " bytes, over the " + std::to_string(max_length) +
           " that an installer's setup script may have";
  }
  if (s == szdd::Status::Ok) s = e.Finish();
  if (s != szdd::Status::Ok) return szdd::StatusText(s);
  return "";
}

}  // namespace

std::vector<PlannedMember> MemberRoles(const std::string& script_text, size_t count) {
  IniFile ini = IniFile::Parse(script_text);
  ScriptLists lists{ini};
  std::vector<PlannedMember> roles;
  format::ForEachMember(lists, [&](uint64_t, format::MemberRole role, uint32_t entry) {
    if (roles.size() >= count) return false;
    std::string key = std::to_string(entry);
    switch (role) {
      case format::MemberRole::Script:
        roles.push_back(PlannedMember{"script", kUnpackedScript, "", 0});
        break;
      case format::MemberRole::Uninstaller:
        roles.push_back(PlannedMember{"uninstaller", lists.Uninstaller(), "", 0});
        break;
      case format::MemberRole::Sys:
      case format::MemberRole::File: {
        const char* section =
            role == format::MemberRole::Sys ? format::kScriptSysSection : format::kScriptFileSection;
        roles.push_back(PlannedMember{std::string(section) + " " + key, ini.GetString(section, key), "", 0});
        break;
      }
    }
    return true;
  });
  while (roles.size() < count) roles.push_back(PlannedMember{"unused", "", "", 0});
  return roles;
}

Inspection InspectInstaller(const std::string& path) {
  Inspection r;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    r.problems.push_back("cannot open " + path + ": " + ErrnoText());
    return r;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    r.problems.push_back(path + " is not a regular file");
    return r;
  }
  r.file_size = uint64_t(st.st_size);
  if (r.file_size > kInstallerLimit) {
    r.problems.push_back("the file is over 2 GiB, more than an installer can be");
    return r;
  }
  // A signed installer ends in the signer's certificate table, and its trailer right before it.
  uint8_t head[format::kHeadBytes];
  uint32_t head_size = uint32_t(std::min<uint64_t>(r.file_size, sizeof head));
  uint32_t end = 0;
  if (!ReadAt(f, 0, head, head_size)) {
    r.problems.push_back("the file cannot be read");
    return r;
  }
  r.certificate = format::ReadCertificateTable(head, head_size);
  if (!format::PayloadEnd(r.certificate, uint32_t(r.file_size), &end)) {
    r.problems.push_back("the PE security directory names a certificate table of " +
                         std::to_string(r.certificate.size) + " bytes at " + std::to_string(r.certificate.offset) +
                         ", which does not end the file of " + std::to_string(r.file_size) + " bytes");
    return r;
  }
  r.payload_end = end;
  std::string before_table =
      end == r.file_size ? "" : " before the certificate table at " + std::to_string(end);
  uint8_t tail[format::kTrailerFixedBytes];
  if (end < sizeof tail || !ReadAt(f, end - sizeof tail, tail, sizeof tail)) {
    r.problems.push_back("the file of " + std::to_string(r.file_size) + " bytes is too short to end in a trailer" +
                         before_table);
    return r;
  }
  r.trailer.payload_start = format::ReadLe32(tail + format::kPayloadStartAt);
  r.trailer.member_count = format::ReadLe32(tail + format::kMemberCountAt);
  uint64_t n = r.trailer.member_count;
  uint64_t trailer_size = format::TrailerBytes(n);
  if (trailer_size > r.payload_end) {
    r.problems.push_back("the trailer names " + std::to_string(n) + " members, more than the file of " +
                         std::to_string(r.file_size) + " bytes can hold" + before_table);
    return r;
  }
  if (n > kMemberLimit) {
    r.problems.push_back("the trailer names " + std::to_string(n) + " members, more than the " +
                         std::to_string(kMemberLimit) + " that a setup script can name");
    return r;
  }
  uint64_t trailer_at = r.payload_end - trailer_size;
  std::vector<uint8_t> table(size_t(format::kSizeFieldBytes * n));
  if (n && !ReadAt(f, trailer_at, table.data(), table.size())) {
    r.problems.push_back("the size table cannot be read");
    return r;
  }
  uint64_t sum = 0;
  for (uint64_t k = 0; k < n; ++k) {
    r.trailer.sizes.push_back(format::ReadLe32(&table[size_t(format::kSizeFieldBytes * k)]));
    sum += r.trailer.sizes.back();
  }
  if (r.trailer.payload_start > trailer_at) {
    r.problems.push_back("the payload start " + std::to_string(r.trailer.payload_start) + " lies past the trailer at " +
                         std::to_string(trailer_at) + before_table);
    return r;
  }
  if (r.trailer.payload_start + sum != trailer_at) {
    r.problems.push_back("the members end at " + std::to_string(r.trailer.payload_start + sum) +
                         " but the trailer starts at " + std::to_string(trailer_at) + before_table);
    if (r.trailer.payload_start + sum > trailer_at) return r;
  }
  r.trailer_ok = true;

  std::vector<uint32_t> crcs;
  uint8_t record_tail[format::kIntegrityTailBytes];
  uint32_t record_at = 0;
  format::RecordSearch record = format::RecordSearch::None;
  if (r.trailer.payload_start >= sizeof record_tail &&
      ReadAt(f, r.trailer.payload_start - sizeof record_tail, record_tail, sizeof record_tail)) {
    record = format::FindIntegrityRecord(record_tail, r.trailer.payload_start, int32_t(n), &record_at);
  }
  if (record == format::RecordSearch::Damaged) {
    r.problems.push_back("the integrity record before the payload does not fit its " + std::to_string(n) +
                         " members");
  }
  std::vector<uint8_t> raw(size_t(format::kCrcFieldBytes * n));
  if (record == format::RecordSearch::Found && (n == 0 || ReadAt(f, record_at, raw.data(), raw.size()))) {
    r.has_record = true;
    r.record_at = record_at;
    for (uint64_t k = 0; k < n; ++k) crcs.push_back(format::ReadLe32(&raw[size_t(format::kCrcFieldBytes * k)]));
  }

  std::vector<uint8_t> script;
  uint64_t offset = r.trailer.payload_start;
  fseeko(f, off_t(offset), SEEK_SET);
  for (uint32_t k = 0; k < n; ++k) {
    MemberReport m;
    m.index = k;
    m.offset = offset;
    m.stored = r.trailer.sizes[k];
    m.problem = k == format::kScriptMember
                    ? CheckMember(f, m.stored, true, &script, &m.expanded, &m.crc, nullptr,
                                  format::kScriptMemberLimit)
                    : CheckMember(f, m.stored, false, nullptr, &m.expanded, &m.crc);
    if (r.has_record) {
      m.crc_checked = true;
      m.crc_recorded = crcs[k];
      // The check that the installer makes itself comes first: a member that fails it never
      // reaches the expansion.
      if (m.crc != m.crc_recorded) m.problem = "fails its integrity check: " + CrcText(m.crc, m.crc_recorded);
    }
    if (!m.problem.empty()) r.problems.push_back("member " + std::to_string(k) + ": " + m.problem);
    offset += m.stored;
    fseeko(f, off_t(offset), SEEK_SET);
    r.members.push_back(m);
  }
  if (n == 0) {
    r.problems.push_back("the installer holds no members, not even its setup script");
    return r;
  }
  if (!r.members[0].problem.empty()) return r;
  r.script.assign(script.begin(), script.end());
  std::vector<PlannedMember> roles = MemberRoles(r.script, size_t(n));
  for (uint32_t k = 0; k < n; ++k) {
    r.members[k].role = roles[k].role;
    r.members[k].name = roles[k].name;
  }
  IniFile ini = IniFile::Parse(r.script);
  ScriptLists lists{ini};
  uint64_t expected = format::MemberCount(lists);
  if (expected > n) {
    r.problems.push_back("the setup script names " + std::to_string(expected) + " members but the installer holds " +
                         std::to_string(n));
  } else if (expected < n) {
    r.problems.push_back("the installer holds " + std::to_string(n) + " members but its setup script names only " +
                         std::to_string(expected));
  }
  return r;
}

std::string UnpackInstaller(const std::string& path, const std::string& dir) {
  Inspection in = InspectInstaller(path);
  if (!in.ok()) {
    std::string e = path + ": damaged installer";
    for (const std::string& p : in.problems) e += "\n  " + p;
    return e;
  }
  IniFile ini = IniFile::Parse(in.script);
  ScriptLists lists{ini};
  std::string app = ini.GetString(format::kScriptGenSection, "AppName");
  std::string p = AppNameProblem(app, lists.NamesUninstaller());
  if (!p.empty()) return path + ": the setup script's [Gen] AppName " + Quote(app) + ": " + p;
  // All are written into one folder, where names that differ only in letter case are one name
  // to Windows.
  std::map<std::string, const MemberReport*> names;
  for (const MemberReport& m : in.members) {
    std::string where = path + ": member " + std::to_string(m.index) + " (" + m.role + ") " + Quote(m.name) + ": ";
    p = NameProblem(m.name);
    if (!p.empty()) return where + p;
    auto it = names.find(FoldCase(m.name));
    if (it != names.end()) {
      const MemberReport& first = *it->second;
      if (first.index == format::kScriptMember) return where + "the setup script is unpacked as " + Quote(first.name);
      return where + (first.name == m.name ? "the same name as member " : "differs only in letter case from member ") +
             std::to_string(first.index) + " " + Quote(first.name);
    }
    names[FoldCase(m.name)] = &m;
  }
  if (!IsDirectory(dir) && mkdir(dir.c_str(), 0777) != 0) return "cannot create " + dir + ": " + ErrnoText();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "cannot open " + path + ": " + ErrnoText();
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
  for (const MemberReport& m : in.members) {
    AtomicFile out;
    std::string target = JoinPath(dir, m.name);
    std::string e = out.Open(target);
    if (!e.empty()) return e;
    fseeko(f, off_t(m.offset), SEEK_SET);
    uint32_t expanded = 0;
    std::string werr;
    uint32_t crc = 0;
    e = CheckMember(f, m.stored, false, nullptr, &expanded, &crc, [&](const uint8_t* d, size_t s) {
      werr = out.Write(d, s);
      return werr.empty();
    });
    if (!werr.empty()) return werr;
    if (!e.empty()) return path + ": member " + std::to_string(m.index) + ": " + e;
    if (m.crc_checked && crc != m.crc_recorded) {
      return path + ": member " + std::to_string(m.index) + " fails its integrity check: " +
             CrcText(crc, m.crc_recorded);
    }
    e = out.Commit(false);
    if (!e.empty()) return e;
  }
  return "";
}

}  // namespace ravelpod
