/*
 * The Win32 API subset that tobjlib uses, provided on Linux by the platform
 * layer (libtobjplatform.so). Each facility has its own header with its contract.
 */
#ifndef TOBJPLAT_WINDOWS_H
#define TOBJPLAT_WINDOWS_H

#include "tobjplat/base.h"
#include "tobjplat/dosdev.h"
#include "tobjplat/files.h"
#include "tobjplat/loader.h"
#include "tobjplat/network.h"
#include "tobjplat/pipes.h"
#include "tobjplat/process.h"
#include "tobjplat/registry.h"
/* As on Windows, WIN32_LEAN_AND_MEAN leaves Windows Sockets out (for sources
 * that use the system's socket headers instead). */
#ifndef WIN32_LEAN_AND_MEAN
#include "tobjplat/winsock.h"
#endif

#endif
