// The installer's options, read from its command line:
//   /S          install silently: no window, no dialog, no message box
//   /LOG=file   append a line for each step, each file and each message to file
//   /D=folder   install into folder; the last option, it takes the rest of the line
//   /?          show the options
// Names are not case-sensitive. An option may be quoted whole or around its value, as launchers
// and scripts quote what holds blanks.
#pragma once

#include "core/context.h"

// Fills options (RunOptions, core/context.h) from a whole command line, the program's name first (quoted or not). Every
// option is read, also after one that is not understood, so that /S and /LOG= still hold.
void ReadCommandLine(const char* line, RunOptions* options);
