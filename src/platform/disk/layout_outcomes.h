// The record behind LastLayoutOutcome: the raw-disk requests note here what the
// layout reader and writer made of each request.
#pragma once

#include "disk/disk_handle.h"
#include "formats/layout_codec.h"
#include "tobjplat/node/machine.h"

namespace tobjplat {

// Keeps `outcome` as the calling thread's last `request` on the handle's disk,
// and gives it back unchanged, so that a request can note its codec call in place.
layout::Outcome NoteLayoutOutcome(const DiskHandle &handle, LayoutRequest request,
                                  const layout::Outcome &outcome);

// Keeps what telling the kernel came to with the calling thread's last rewrite
// of the handle's disk.
void NoteKernelTelling(const DiskHandle &handle, KernelTelling told);

} // namespace tobjplat
