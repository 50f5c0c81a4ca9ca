// Temporary files of the tools (hostcluster/temp_file.h) under the kit's names.
#pragma once

#include "hostcluster/temp_file.h"

namespace kit {

using hostcluster::TempFile;

} // namespace kit
