// Internal operations of inventory queries and reconciliation: lookups in an
// inventory shared by the disk registry update and the view comparison, and the
// walk of the disk registry value.
#pragma once

#include <stddef.h>

#include <windows.h>

#include "tobjlib.h"

// 1 when the 128-byte name field `field` holds `name` (ASCII letter case
// ignored), else 0. The field is read only up to its first NUL or its end.
int SlotNameIs(const char (&field)[TOBJ_LINK_NAME_SIZE], const char *name);
