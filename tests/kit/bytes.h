// The little-endian field helpers of the image builder, under the kit's names.
#pragma once

#include "diskimage/bytes.h"

namespace kit {

using diskimage::Get32;
using diskimage::Put16;
using diskimage::Put32;
using diskimage::Put64;

} // namespace kit
