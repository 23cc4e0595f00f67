// Reading installers: the trailer found (before a signer's certificate table) and checked
// against the file, every member checked against the integrity record and by a full expansion,
// and named from the script; `list` shows the result, and `unpack` writes the members out as
// the same single reading expands them, moving them into place once all have checked out.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <format/installer.h>
#include <format/integrity.h>
#include <format/members.h>
#include <format/signature.h>

#include "files.h"
#include "names.h"
#include "ravelpod/crc32.h"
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

// Reads `size` bytes at offset, read on where the system gives fewer. False on a failed read,
// errno saying why, or where the file ends before them, errno 0.
bool ReadAt(int fd, uint64_t offset, void* buf, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t got = pread(fd, static_cast<uint8_t*>(buf) + done, size - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = 0;
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

// Receives a member's expanded bytes, piece by piece, as it is checked.
using Sink = szdd::Expander::OutputFn;

// Reads members one after another, each expanded in full and summed as it is read, through
// buffers kept from member to member.
class MemberReader {
 public:
  explicit MemberReader(int fd) : fd_(fd) {}

  // Expands the `stored` bytes at offset and hands the output to sink, when given; *crc
  // receives the CRC-32 of the stored bytes, *expanded the declared length. A member that
  // declares more than max_length bytes, the most that `holder` (the member, as messages name
  // it) may have, stops at its header. Returns "" or the problem.
  std::string Check(uint64_t offset, uint32_t stored, uint64_t max_length, const char* holder, uint32_t* expanded,
                    uint32_t* crc, const Sink& sink) {
    Crc32Fast sum;
    *crc = sum.Value();
    szdd::Expander e(max_length);
    // No bigger than the members need: an installer may hold only tiny ones.
    if (in_.size() < std::min<uint64_t>(stored, kRead)) in_.resize(size_t(std::min<uint64_t>(stored, kRead)));
    szdd::Status s = szdd::Status::Ok;
    for (uint64_t left = stored; left > 0;) {
      size_t want = size_t(std::min<uint64_t>(left, in_.size()));
      if (!ReadFully(offset, want)) {
        read_errno = errno;
        return "cannot be read";
      }
      offset += want;
      left -= want;
      // The CRC covers every stored byte, also those past where the expansion gave up.
      sum.Update(in_.data(), want);
      *crc = sum.Value();
      if (s != szdd::Status::Ok) continue;
      s = e.Update(in_.data(), want, sink ? sink : Sink([](const uint8_t*, size_t) {}));
    }
    *expanded = e.expanded_length();
    if (s == szdd::Status::TooLarge) {
      return "expands to " + std::to_string(*expanded) + " bytes, over the " + std::to_string(max_length) +
             " that " + holder + " may have";
    }
    if (s == szdd::Status::Ok) s = e.Finish();
    if (s != szdd::Status::Ok) return szdd::StatusText(s);
    return "";
  }

  // Set by a Check that could not read its member: errno as ReadAt left it; else -1.
  int read_errno = -1;

 private:
  static constexpr size_t kRead = size_t(1) << 18;

  bool ReadFully(uint64_t offset, size_t size) { return ReadAt(fd_, offset, in_.data(), size); }

  int fd_;
  std::vector<uint8_t> in_;
};

// The members of an installer being unpacked: each written under a temporary name beside its
// destination as it expands, and all moved into place only once every member has checked out,
// each under a name that nothing has. Until then the temporaries are all that is made, so a
// damaged installer or a failed write leaves nothing behind (nor the folder, when it was made
// for them); a member that cannot be moved into place takes those moved before it away again.
// Nothing that was there before is replaced or removed.
class Unpacking {
 public:
  Unpacking(const std::string& path, const std::string& dir) : path_(path), dir_(dir) {}
  ~Unpacking() { Discard(); }
  Unpacking(const Unpacking&) = delete;
  Unpacking& operator=(const Unpacking&) = delete;

  // Called once the script has checked out, before the next member is read: refuses the
  // names and the AppName as pack would, and a name that something in the folder has, else
  // makes the folder and writes the script.
  void Start(const std::string& script, const std::vector<PlannedMember>& roles);
  // Member k's expanded bytes, from Begin to End; nothing is written once a write has failed,
  // or when writing never started.
  void Begin(uint32_t k);
  void Write(const uint8_t* data, size_t size);
  void End();
  // Once every member has checked out: the refusal or the first failed write, else every
  // member renamed into place. "" or the error; after an error nothing of this run is left but
  // what the error names as not removed.
  std::string Finish();
  // Removes every temporary not yet renamed, and the folder if it was made here and is empty.
  void Discard();

 private:
  void Fail(const std::string& e);
  void Close();
  // Removes the members moved into place, each only while it is still the file written here;
  // "" or a line for each that could not be removed.
  std::string Unplace();

  std::string path_, dir_;
  std::string refusal_, error_;
  bool writing_ = false, made_dir_ = false;
  std::vector<std::string> names_;
  // The temporaries made, in member order, their targets beside them, the files' identities,
  // and for the signal handler the path of each (its target once it is in place): reserved for
  // every member at the start, so that no path moves.
  std::vector<std::string> temps_, targets_;
  struct Identity {
    dev_t dev;
    ino_t ino;
  };
  std::vector<Identity> files_;
  std::vector<const char*> listed_;  // the folder first, when it was made here
  volatile int listed_count_ = 0;
  size_t members_listed_at_ = 0;
  size_t placed_ = 0;  // members in place, from the first
  int fd_ = -1;
};

void Unpacking::Start(const std::string& script, const std::vector<PlannedMember>& roles) {
  IniFile ini = IniFile::Parse(script);
  ScriptLists lists{ini};
  std::string app = ini.GetString(format::kScriptGenSection, format::kScriptAppNameKey);
  std::string p = AppNameProblem(app, lists.NamesUninstaller());
  if (!p.empty()) {
    refusal_ = path_ + ": the setup script's [" + format::kScriptGenSection + "] " + format::kScriptAppNameKey + " " +
               Quote(app) + ": " + p;
    return;
  }
  // All are written into one folder, where names that differ only in letter case are one name
  // to Windows.
  std::map<std::string, size_t> seen;
  for (size_t k = 0; k < roles.size(); ++k) {
    const PlannedMember& m = roles[k];
    std::string where = path_ + ": member " + std::to_string(k) + " (" + m.role + ") " + Quote(m.name) + ": ";
    p = NameProblem(m.name);
    if (!p.empty()) {
      refusal_ = where + p;
      return;
    }
    auto it = seen.find(FoldCase(m.name));
    if (it != seen.end()) {
      const PlannedMember& first = roles[it->second];
      if (it->second == format::kScriptMember) {
        refusal_ = where + "the setup script is unpacked as " + Quote(first.name);
      } else {
        refusal_ = where + (first.name == m.name ? "the same name as member " : "differs only in letter case from member ") +
                   std::to_string(it->second) + " " + Quote(first.name);
      }
      return;
    }
    seen[FoldCase(m.name)] = k;
  }
  // A name that is taken (by a link that leads nowhere too) stays as it is.
  struct stat st;
  for (const PlannedMember& m : roles) {
    std::string target = JoinPath(dir_, m.name);
    if (lstat(target.c_str(), &st) == 0) {
      refusal_ = target + ": exists; not overwritten";
      return;
    }
  }
  for (const PlannedMember& m : roles) names_.push_back(m.name);
  temps_.reserve(roles.size());
  targets_.reserve(roles.size());
  files_.reserve(roles.size());
  listed_.reserve(roles.size() + 1);
  {
    // Made and listed in one step, as a signal sees it.
    ListingTemporaries listing;
    if (!IsDirectory(dir_)) {
      if (mkdir(dir_.c_str(), 0777) != 0) {
        refusal_ = "cannot create " + dir_ + ": " + ErrnoText();
        return;
      }
      made_dir_ = true;
      listed_.push_back(dir_.c_str());
      listed_count_ = 1;
    }
    members_listed_at_ = listed_.size();
    RemoveOnSignals(listed_.data(), &listed_count_);
  }
  writing_ = true;
  Begin(format::kScriptMember);
  Write(reinterpret_cast<const uint8_t*>(script.data()), script.size());
  End();
}

void Unpacking::Begin(uint32_t k) {
  if (!writing_) return;
  std::string target = JoinPath(dir_, names_[k]);
  std::string temp, e;
  {
    // Made and listed in one step, as a signal sees it.
    ListingTemporaries listing;
    fd_ = CreateTemporary(target, &temp, &e);
    if (fd_ >= 0) {
      temps_.push_back(temp);
      targets_.push_back(target);
      listed_.push_back(temps_.back().c_str());
      // The path is in place before the handler may read it.
      std::atomic_signal_fence(std::memory_order_release);
      listed_count_ = int(listed_.size());
    }
  }
  if (fd_ < 0) return Fail(e);
  struct stat st;
  if (fstat(fd_, &st) != 0) return Fail("cannot write " + temp + ": " + ErrnoText());
  files_.push_back(Identity{st.st_dev, st.st_ino});
}

void Unpacking::Write(const uint8_t* data, size_t size) {
  if (fd_ >= 0 && !WriteAll(fd_, data, size)) Fail("cannot write " + temps_.back() + ": " + ErrnoText());
}

void Unpacking::End() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail("cannot write " + temps_.back() + ": " + ErrnoText());
}

void Unpacking::Fail(const std::string& e) {
  if (error_.empty()) error_ = e;
  writing_ = false;
  Close();
}

void Unpacking::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string Unpacking::Finish() {
  if (!refusal_.empty()) return refusal_;
  std::string e = error_;
  if (e.empty() && !writing_) e = "nothing was written";
  for (; e.empty() && placed_ < temps_.size(); ++placed_) {
    // Moved and listed under its new name in one step, as a signal sees it.
    ListingTemporaries listing;
    const std::string& temp = temps_[placed_];
    const std::string& target = targets_[placed_];
    if (RenameNew(temp.c_str(), target.c_str()) != 0) {
      e = errno == EEXIST ? target + ": exists; not overwritten"
                          : "cannot rename " + temp + " to " + target + ": " + ErrnoText();
      break;
    }
    listed_[members_listed_at_ + placed_] = target.c_str();
  }
  if (e.empty()) {
    made_dir_ = false;  // it holds the members now
  } else {
    e += Unplace();
  }
  Discard();
  return e;
}

std::string Unpacking::Unplace() {
  std::string kept;
  while (placed_ > 0) {
    size_t k = --placed_;
    ListingTemporaries listing;
    listed_[members_listed_at_ + k] = temps_[k].c_str();
    // A file that another program has put there meanwhile is theirs: this one is gone then.
    struct stat st;
    const std::string& target = targets_[k];
    if (lstat(target.c_str(), &st) != 0 || st.st_dev != files_[k].dev || st.st_ino != files_[k].ino) continue;
    if (unlink(target.c_str()) != 0) kept += "\n  not removed: " + target + ": " + ErrnoText();
  }
  return kept;
}

void Unpacking::Discard() {
  writing_ = false;
  Close();
  // The list is withdrawn only once its temporaries are gone.
  for (; placed_ < temps_.size(); ++placed_) unlink(temps_[placed_].c_str());
  RemoveOnSignals(nullptr, nullptr);
  if (made_dir_) rmdir(dir_.c_str());
  made_dir_ = false;
}

}  // namespace

std::vector<PlannedMember> MemberRoles(const std::string& script_text, size_t count) {
  IniFile ini = IniFile::Parse(script_text);
  ScriptLists lists{ini};
  std::vector<PlannedMember> roles;
  format::ForEachMember(lists, [&](uint64_t, format::MemberRole role, uint32_t entry) {
    if (roles.size() >= count) return false;
    std::string key = std::to_string(entry);
    std::string name;
    switch (role) {
      case format::MemberRole::Script:
        name = kScriptFileName;
        break;
      case format::MemberRole::Uninstaller:
        name = lists.Uninstaller();
        break;
      case format::MemberRole::Sys:
        name = ini.GetString(format::kScriptSysSection, key);
        break;
      case format::MemberRole::File:
        name = ini.GetString(format::kScriptFileSection, key);
        break;
    }
    roles.push_back(PlannedMember{RoleName(role, entry), name, "", 0});
    return true;
  });
  while (roles.size() < count) roles.push_back(PlannedMember{"unused", "", "", 0});
  return roles;
}

namespace {

// What a read that failed makes of the inspection: it checked nothing more, and says what
// could not be read and why (errno as ReadAt left it).
Inspection& ReadFailed(Inspection& r, const std::string& path, const std::string& what) {
  int reason = errno;
  r.read_error = path + ": cannot read " + what + ": " + (reason ? std::strerror(reason) : "the file ended before it");
  return r;
}

// InspectInstaller, which unpacks as well when unpack is given.
Inspection Inspect(const std::string& path, Unpacking* unpack) {
  Inspection r;
  // O_NONBLOCK so that a FIFO does not hold up the open; it is refused below.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A file that cannot be opened is not read at all, which makes it no damaged installer.
  if (fd < 0) {
    r.read_error = "cannot open " + path + ": " + ErrnoText();
    return r;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  // Nor is one that is no file at all (a folder, a FIFO, a device), which is not read either.
  if (fstat(fd, &st) != 0) {
    r.read_error = "cannot read " + path + ": " + ErrnoText();
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.read_error = path + " is not a regular file";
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
  if (!ReadAt(fd, 0, head, head_size)) return ReadFailed(r, path, "the head of the file");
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
  if (end < sizeof tail) {
    r.problems.push_back("the file of " + std::to_string(r.file_size) + " bytes is too short to end in a trailer" +
                         before_table);
    return r;
  }
  if (!ReadAt(fd, end - sizeof tail, tail, sizeof tail)) return ReadFailed(r, path, "the trailer");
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
  if (n && !ReadAt(fd, trailer_at, table.data(), table.size())) return ReadFailed(r, path, "the size table");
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
  // Up to kMostPadding zero bytes may come between the members and the trailer (the padding
  // of the installers that have none after the stub's image).
  uint64_t members_end = r.trailer.payload_start + sum;
  if (members_end > trailer_at || trailer_at - members_end > format::kMostPadding) {
    r.problems.push_back("the members end at " + std::to_string(members_end) + " but the trailer starts at " +
                         std::to_string(trailer_at) + before_table);
    if (members_end > trailer_at) return r;
  } else if (members_end < trailer_at) {
    uint8_t padding[format::kMostPadding];
    size_t bytes = size_t(trailer_at - members_end);
    if (!ReadAt(fd, members_end, padding, bytes)) return ReadFailed(r, path, "the padding before the trailer");
    if (!std::all_of(padding, padding + bytes, [](uint8_t b) { return b == 0; })) {
      r.problems.push_back("the " + std::to_string(bytes) + " bytes between the members and the trailer at " +
                           std::to_string(trailer_at) + " are not zeros");
    }
  }
  r.trailer_ok = true;

  std::vector<uint32_t> crcs;
  uint8_t record_tail[format::kIntegrityTailBytes];
  uint32_t record_at = 0;
  format::RecordSearch record = format::RecordSearch::None;
  // A record that cannot be read is not taken for none: the members would go unchecked.
  if (r.trailer.payload_start >= sizeof record_tail) {
    if (!ReadAt(fd, r.trailer.payload_start - sizeof record_tail, record_tail, sizeof record_tail)) {
      return ReadFailed(r, path, "the integrity record");
    }
    record = format::FindIntegrityRecord(record_tail, r.trailer.payload_start, int32_t(n), &record_at);
  }
  if (record == format::RecordSearch::Damaged) {
    r.problems.push_back("the integrity record before the payload does not fit its " + std::to_string(n) +
                         " members");
  }
  std::vector<uint8_t> raw(size_t(format::kCrcFieldBytes * n));
  if (record == format::RecordSearch::Found && n != 0 && !ReadAt(fd, record_at, raw.data(), raw.size())) {
    return ReadFailed(r, path, "the integrity record");
  }
  if (record == format::RecordSearch::Found) {
    r.has_record = true;
    r.record_at = record_at;
    for (uint64_t k = 0; k < n; ++k) crcs.push_back(format::ReadLe32(&raw[size_t(format::kCrcFieldBytes * k)]));
  }

  MemberReader reader(fd);
  std::string script;
  std::vector<PlannedMember> roles;
  uint64_t offset = r.trailer.payload_start;
  for (uint32_t k = 0; k < n; ++k) {
    MemberReport m;
    m.index = k;
    m.offset = offset;
    m.stored = r.trailer.sizes[k];
    if (k == format::kScriptMember) {
      m.problem = reader.Check(offset, m.stored, format::kScriptMemberLimit, "an installer's setup script",
                               &m.expanded, &m.crc,
                               [&](const uint8_t* d, size_t s) { script.append(reinterpret_cast<const char*>(d), s); });
    } else {
      if (unpack) unpack->Begin(k);
      m.problem = reader.Check(offset, m.stored, szdd::kDefaultMaxLength, "an installer's member", &m.expanded,
                               &m.crc,
                               unpack ? Sink([&](const uint8_t* d, size_t s) { unpack->Write(d, s); }) : Sink());
      if (unpack) unpack->End();
    }
    if (reader.read_errno >= 0) {
      errno = reader.read_errno;
      return ReadFailed(r, path, "member " + std::to_string(k));
    }
    if (r.has_record) {
      m.crc_checked = true;
      m.crc_recorded = crcs[k];
      // The check that the installer makes itself comes first: a member that fails it never
      // reaches the expansion.
      if (m.crc != m.crc_recorded) m.problem = "fails its integrity check: " + CrcText(m.crc, m.crc_recorded);
    }
    if (!m.problem.empty()) r.problems.push_back("member " + std::to_string(k) + ": " + m.problem);
    if (k == format::kScriptMember && m.problem.empty()) {
      r.script = std::move(script);
      roles = MemberRoles(r.script, size_t(n));
      if (unpack && r.problems.empty()) unpack->Start(r.script, roles);
    }
    // Nothing of a damaged installer is unpacked: what it wrote so far goes at once.
    if (unpack && !r.problems.empty()) unpack->Discard();
    offset += m.stored;
    r.members.push_back(m);
  }
  if (n == 0) {
    r.problems.push_back("the installer holds no members, not even its setup script");
    return r;
  }
  if (!r.members[0].problem.empty()) return r;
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

}  // namespace

Inspection InspectInstaller(const std::string& path) { return Inspect(path, nullptr); }

std::string Inspection::Damage(const std::string& head) const {
  if (!read_error.empty()) return read_error;
  std::string text = head;
  for (const std::string& p : problems) text += "\n  " + p;
  return text;
}

std::string UnpackInstaller(const std::string& path, const std::string& dir) {
  Unpacking unpack(path, dir);
  Inspection in = Inspect(path, &unpack);
  if (!in.ok()) {
    unpack.Discard();
    return in.Damage(path + ": damaged installer");
  }
  return unpack.Finish();
}

}  // namespace ravelpod
