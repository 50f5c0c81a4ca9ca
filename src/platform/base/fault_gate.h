// The entry side of the fault switch: every Win32 call of the layer passes
// through Enter once, before it does anything else.
#pragma once

#include "testing/fault.h"

namespace tobjplat::fault {

// Counts a call of `fn` and applies the fault armed for it, if it fires now.
// Returns false when the call must fail at once: the fault's error code is then
// the last error. A short-transfer fault only acts on calls that pass `limit`:
// it stores there the most bytes the call may move (and Enter returns true);
// without a firing short-transfer fault *limit is left as it is.
bool Enter(Fn fn, DWORD *limit = nullptr);

} // namespace tobjplat::fault
