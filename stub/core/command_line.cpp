#include "core/command_line.h"

#include "core/text.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// True when s begins with name, letters compared without regard to case (name is lower case).
bool StartsWith(const char* s, const char* name) {
  for (; *name != 0; ++s, ++name) {
    if (Lower(*s) != *name) return false;
  }
  return true;
}

// The end of the program's name: after its closing quote, or at the first blank.
const char* SkipProgramName(const char* p) {
  if (*p == '"') {
    ++p;
    while (*p != 0 && *p != '"') ++p;
    if (*p == '"') ++p;
    return p;
  }
  while (*p != 0 && !IsBlank(*p)) ++p;
  return p;
}

// Copies [from, to) into dst (size characters with the terminator), cut to fit.
void CopyRange(char* dst, int size, const char* from, const char* to) {
  int n = 0;
  for (; from < to && n + 1 < size; ++from) dst[n++] = *from;
  dst[n] = 0;
}

// /D=: the rest of the line from value on, without trailing blanks, and without the quotes that
// close a quoted option ("/D=...") or enclose the folder (/D="...").
void TakeDestination(const char* value, bool optionQuoted, RunOptions* options) {
  const char* end = value + text::Length(value);
  while (end > value && IsBlank(end[-1])) --end;
  if (optionQuoted) {
    if (end > value && end[-1] == '"') --end;
  } else if (end - value >= 2 && value[0] == '"' && end[-1] == '"') {
    ++value;
    --end;
  }
  CopyRange(options->destination, kTextSize, value, end);
  options->hasDestination = true;
}

// One argument from *p into token (kTextSize), as Windows splits them: blanks end it outside
// quotes, and the quotes themselves are dropped. Moves *p past it.
void TakeToken(const char** p, char* token) {
  int n = 0;
  bool quoted = false;
  const char* s = *p;
  for (; *s != 0 && (quoted || !IsBlank(*s)); ++s) {
    if (*s == '"') {
      quoted = !quoted;
    } else if (n + 1 < kTextSize) {
      token[n++] = *s;
    }
  }
  token[n] = 0;
  *p = s;
}

}  // namespace

void ReadCommandLine(const char* line, RunOptions* options) {
  *options = RunOptions();
  char token[kTextSize];
  const char* p = SkipProgramName(line);
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == 0) break;
    bool quoted = *p == '"';
    if (StartsWith(p + (quoted ? 1 : 0), "/d=")) {
      TakeDestination(p + (quoted ? 4 : 3), quoted, options);
      break;
    }
    TakeToken(&p, token);
    if (token[0] == 0) continue;  // an empty argument ("") says nothing
    if (StartsWith(token, "/s") && token[2] == 0) {
      options->silent = true;
    } else if (StartsWith(token, "/?") && token[2] == 0) {
      options->help = true;
    } else if (StartsWith(token, "/log=") && token[5] != 0) {
      text::CopyText(options->logFile, token + 5);
    } else if (options->unknown[0] == 0) {
      text::CopyText(options->unknown, token);
    }
  }
}
