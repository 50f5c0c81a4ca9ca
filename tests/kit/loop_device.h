// Loop devices of the tests (hostcluster/loop_device.h) under the kit's names.
#pragma once

#include "hostcluster/loop_device.h"

namespace kit {

using hostcluster::CanAttachLoopDevices;
using hostcluster::LoopAccess;
using hostcluster::LoopBackingFile;
using hostcluster::LoopDevice;

} // namespace kit
