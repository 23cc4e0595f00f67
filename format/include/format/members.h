// The member order: what each payload member holds follows from its index alone. Member 0 is
// the setup script; then comes the uninstaller when the script's [Gen] Uninstall is not empty;
// then one member per entry of [Sys], then one per entry of [File], each list in entry order
// and as long as its Num says. Nothing else ties an entry of the script to its member.
#pragma once
#include <stdint.h>


namespace format {

// The script's entries that the order depends on.
constexpr char kScriptGenSection[] = "Gen";
constexpr char kScriptUninstallKey[] = "Uninstall";
constexpr char kScriptSysSection[] = "Sys";
constexpr char kScriptFileSection[] = "File";
constexpr char kScriptCountKey[] = "Num";  // the entry count of a list section

// The script's other entries that the installer reads.
constexpr char kScriptAppNameKey[] = "AppName";        // [Gen]
constexpr char kScriptDefDirKey[] = "DefDir";          // [Gen], the folder offered
constexpr char kScriptDisplayNameKey[] = "Disp";       // [Gen], the uninstall entry's name
constexpr char kScriptForceRmKey[] = "ForceRm";        // [Gen]
constexpr char kScriptRegFileSection[] = "RegFile";    // a list section, and a [Gen] key
constexpr char kScriptShortcutSection[] = "ShortCut";  // keyed by the index of a File entry

// The characters of a script's value that the installer reads (into a buffer of one more); it
// cuts a longer value there.
constexpr uint32_t kScriptValueChars = 399;

// A number as the platform's INI reader (GetPrivateProfileIntA) takes it from a value's text, so
// also each list's count as the installer reads it: of the first kProfileNumberChars characters,
// those up to the blank are skipped, then come one sign, "0x", "0o" or "0b" (lower case) for base
// 16, 8 or 2 (else base 10), and the digits up to the first that the base lacks, wrapping modulo
// 2^32. (For an empty value the reader gives the caller's default instead.)
constexpr uint32_t kProfileNumberChars = 29;

constexpr uint32_t ReadProfileNumber(const char* text) {
  uint32_t length = 0;
  while (text[length] != 0 && length < kProfileNumberChars) ++length;
  const char* end = text + length;
  const char* p = text;
  while (p < end && uint8_t(*p) <= ' ') ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  uint32_t base = 10;
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
    base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
    p += 2;
  }
  uint32_t value = 0;
  for (; p < end; ++p) {
    char c = *p;
    uint32_t digit = c >= '0' && c <= '9'   ? uint32_t(c - '0')
                     : c >= 'a' && c <= 'z' ? uint32_t(c - 'a' + 10)
                     : c >= 'A' && c <= 'Z' ? uint32_t(c - 'A' + 10)
                                            : base;
    if (digit >= base) break;
    value = value * base + digit;
  }
  return negative ? 0u - value : value;
}

constexpr uint32_t kScriptMember = 0;
constexpr uint32_t kFirstMemberAfterScript = 1;  // the uninstaller's, or the first list entry's

// The largest setup script, expanded, that an installer may hold: far more than any script
// needs, and little enough that a reader may hold it whole and the profile functions read it
// quickly. An installer whose script is larger is damaged.
constexpr uint32_t kScriptMemberLimit = 1u << 20;

enum class MemberRole { Script, Uninstaller, Sys, File };

// What a script says about its members: script.NamesUninstaller() tells whether [Gen] Uninstall
// is set, script.EntryCount(section) gives the entry count of kScriptSysSection or
// kScriptFileSection. Each question goes to the script once, right before the members that it
// decides, so a script reader that reports problems reports them in member order.

// Calls run(role, first, count) for each run of members of one role, in member order: the
// script (count 1), the uninstaller (count 0 or 1), the Sys entries, the File entries. Stops
// when run returns false.
template <class Script, class Run>
void ForEachMemberRun(Script& script, Run run) {
  uint64_t first = kScriptMember;
  if (!run(MemberRole::Script, first, uint64_t(1))) return;
  first += 1;
  uint64_t uninstaller = script.NamesUninstaller() ? 1 : 0;
  if (!run(MemberRole::Uninstaller, first, uninstaller)) return;
  first += uninstaller;
  uint64_t sys = script.EntryCount(kScriptSysSection);
  if (!run(MemberRole::Sys, first, sys)) return;
  first += sys;
  run(MemberRole::File, first, uint64_t(script.EntryCount(kScriptFileSection)));
}

// Calls visit(index, role, entry) for each member in order, entry being the member's index
// within its list (0 for the script and the uninstaller), until visit returns false.
template <class Script, class Visit>
void ForEachMember(Script& script, Visit visit) {
  ForEachMemberRun(script, [&visit](MemberRole role, uint64_t first, uint64_t count) {
    for (uint64_t entry = 0; entry < count; ++entry) {
      if (!visit(first + entry, role, uint32_t(entry))) return false;
    }
    return true;
  });
}

// The number of members that the script names.
template <class Script>
uint64_t MemberCount(Script& script) {
  uint64_t total = 0;
  ForEachMemberRun(script, [&total](MemberRole, uint64_t, uint64_t count) {
    total += count;
    return true;
  });
  return total;
}

}  // namespace format
