/*
 * The Win32 API subset that tobjlib uses, provided on Linux by the platform
 * layer (libtobjplatform.so). Each facility has its own header with its contract.
 */
#ifndef TOBJPLAT_WINDOWS_H
#define TOBJPLAT_WINDOWS_H

#include "tobjplat/win32/base.h"
#include "tobjplat/win32/dosdev.h"
#include "tobjplat/win32/files.h"
#include "tobjplat/win32/loader.h"
#include "tobjplat/win32/network.h"
#include "tobjplat/win32/pipes.h"
#include "tobjplat/win32/process.h"
#include "tobjplat/win32/registry.h"
/* As on Windows, WIN32_LEAN_AND_MEAN leaves Windows Sockets out (for sources
 * that use the system's socket headers instead). */
#ifndef WIN32_LEAN_AND_MEAN
#include "tobjplat/win32/winsock.h"
#endif

#endif
