// The system's LZ expander. The Windows build loads lz32.dll from the system folder by its full
// path at first use, as the version service is loaded.
#pragma once
#include <windows.h>

namespace lz {

// Writes the expanded bytes of source (its bytes as they are when it is not compressed) to a
// new file dest, which is never made over an existing one. 0 when done; otherwise the VIF_ bits
// that the version service reports for the same failure (VIF_CANNOTCREATE when dest cannot be
// made, a file of that name being there among other reasons), VIF_CANNOTLOADLZ32 when the
// expander cannot be loaded (and then nothing has been touched). After a failure no dest is
// left. source is not changed (the expander takes it as a writable string).
DWORD ExpandToNewFile(char* source, const char* dest);

// Releases the library, when it was loaded; the next call loads it again.
void Release();

}  // namespace lz
