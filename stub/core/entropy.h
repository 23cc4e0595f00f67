// Random bytes for names that nobody else may guess.
#pragma once
#include <windows.h>

namespace entropy {

// Fills out with count bytes from the best source that the system has: its generator in
// advapi32 (RtlGenRandom from Windows XP on, else CryptGenRandom), loaded from the system
// folder. Where neither works (Windows 95, NT 4 without CryptoAPI) the bytes are a hash of the
// clocks, the process id and a call counter: different on every call, but not
// secret from a local user who watches closely.
void Fill(BYTE* out, DWORD count);

}  // namespace entropy
