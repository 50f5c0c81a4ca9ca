/*
 * Named pipes of the platform layer: byte streams between a server that makes a
 * pipe under a name and the clients that open that name, on this node or, through
 * the other node's agent, on another node of the cluster.
 *
 * Names. A server makes "\\.\pipe\NAME". A client opens "\\.\pipe\NAME" (this
 * node) or "\\COMPUTER\pipe\NAME". COMPUTER is this node when it equals, ASCII
 * case ignored, the node's computer name (HKEY_LOCAL_MACHINE
 * "SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName" value
 * "ComputerName"); any other COMPUTER is a host name or dotted IPv4 address,
 * looked up as gethostbyname looks it up (the node's hosts file first), whose
 * node agent (tobjnode) connects to its own local pipe NAME on our behalf and
 * relays the bytes, after both sides proved the cluster key. "pipe" and NAME
 * compare without regard to ASCII case. NAME holds 1 to 80 characters, none of
 * them "\", "/", a control character or NUL, and is neither "." nor "..";
 * another NAME is ERROR_INVALID_NAME (ERROR_FILENAME_EXCED_RANGE when only its
 * length is wrong).
 *
 * A pipe lives on its node as a Unix socket in the machine root,
 * <TOBJ_MACHINE>/pipes/<NAME in lower case>, reached through a short path of the
 * process's own so that no root is too long for a socket address. The socket is
 * removed when the server closes the pipe's last instance; one left by a server
 * that died is recognised (nothing listens) and replaced by the next server.
 *
 * Instances. Each CreateNamedPipeA makes one instance, a server handle; all
 * instances of a pipe belong to the process that made the first one. Each client
 * connection is served by exactly one instance, from the client's open until the
 * server's DisconnectNamedPipe or CloseHandle of that instance. An instance is
 * free while no client holds it: a client that opens the pipe then takes a free
 * instance at once, whether or not the server is already waiting in
 * ConnectNamedPipe; with no free instance the open fails with ERROR_PIPE_BUSY.
 * The process serves the opens of its pipes on one thread of the layer, started
 * with its first instance and ended with its last.
 *
 * Modes: byte streams only (PIPE_TYPE_BYTE, PIPE_READMODE_BYTE, PIPE_WAIT);
 * message mode, non-blocking mode and overlapped I/O are refused with
 * ERROR_INVALID_PARAMETER.
 *
 * Pipe handles and the calls of files.h (the raw-disk rules of sectors and file
 * positions do not apply):
 *   CreateFileA(pipe path, access, ...)  opens a client end; only OPEN_EXISTING.
 *       Access GENERIC_READ needs a server made with PIPE_ACCESS_OUTBOUND or
 *       _DUPLEX, GENERIC_WRITE one made with _INBOUND or _DUPLEX (else
 *       ERROR_ACCESS_DENIED). Sharing, security, flags and template are ignored.
 *       Failures (INVALID_HANDLE_VALUE):
 *         ERROR_FILE_NOT_FOUND  no server made that pipe, or its process is gone;
 *         ERROR_PIPE_BUSY       every instance holds a client (also: the server
 *                               did not answer within a few seconds);
 *         ERROR_INVALID_NAME    a malformed pipe path (see Names);
 *         ERROR_PATH_NOT_FOUND  no machine root, or the root holds no node;
 *         ERROR_BAD_NETPATH     (another node) the host does not resolve, or
 *                               no agent answers there;
 *         ERROR_ACCESS_DENIED   (another node) this node holds no cluster key,
 *                               or the agent refused it;
 *         ERROR_UNEXP_NET_ERR   (another node) the agent's connection broke.
 *       A pipe of another node stays relayed while bytes flow; its agent ends
 *       a relay that carried nothing either way for a minute (its idle limit).
 *   ReadFile(pipe, ...)   blocks until at least one byte is there, then moves
 *       what is there, at most the count; TRUE with 0 bytes only for a count of
 *       0. The other end closed (or disconnected) and nothing left: FALSE with
 *       ERROR_BROKEN_PIPE. A server instance without a client:
 *       ERROR_PIPE_LISTENING. Needs GENERIC_READ on a client end, an _INBOUND
 *       or _DUPLEX instance on the server, else ERROR_ACCESS_DENIED.
 *   WriteFile(pipe, ...)  moves all the bytes, blocking while the stream is full;
 *       the other end closed: FALSE with ERROR_NO_DATA (never a SIGPIPE). A
 *       server instance without a client: ERROR_PIPE_LISTENING. Needs
 *       GENERIC_WRITE on a client end, an _OUTBOUND or _DUPLEX instance on the
 *       server, else ERROR_ACCESS_DENIED.
 *   CloseHandle(pipe)     a client end: ends its connection (the server's reads
 *       then see ERROR_BROKEN_PIPE, and the instance stays taken until the
 *       server disconnects it). A server instance: ends its client's connection
 *       and the instance; another thread's ConnectNamedPipe on it returns FALSE
 *       with ERROR_BROKEN_PIPE.
 *   Overlapped I/O is not supported (lpOverlapped must be null, else
 *   ERROR_INVALID_PARAMETER). ERROR_INVALID_HANDLE for a handle that is not an
 *   open pipe end where only pipes are taken.
 *
 * Thread safety: every call may be made from any thread. One pipe end may be
 * read by one thread while another writes it, and may be closed or
 * disconnected while another thread is blocked on it (that thread then
 * returns ERROR_BROKEN_PIPE).
 *
 * Faults (testing/fault.h): CreateNamedPipeA, ConnectNamedPipe,
 * DisconnectNamedPipe, WaitNamedPipeA and PeekNamedPipe have entries of their
 * own; CreateFileA, ReadFile, WriteFile and CloseHandle keep theirs on pipe
 * paths and handles (a short transfer cuts a pipe read or write too).
 */
#ifndef TOBJPLAT_PIPES_H
#define TOBJPLAT_PIPES_H

#include "tobjplat/win32/base.h"

/* Open modes of CreateNamedPipeA: the direction of the data, seen from the server. */
#define PIPE_ACCESS_INBOUND 0x00000001
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_ACCESS_DUPLEX 0x00000003
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000

/* Pipe modes: only the byte, blocking ones (all 0) are supported. */
#define PIPE_TYPE_BYTE 0x00000000
#define PIPE_TYPE_MESSAGE 0x00000004
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_READMODE_MESSAGE 0x00000002
#define PIPE_WAIT 0x00000000
#define PIPE_NOWAIT 0x00000001

#define PIPE_UNLIMITED_INSTANCES 255

/* Time-outs of WaitNamedPipeA. */
#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu

/* The pipes' error codes (ERROR_BROKEN_PIPE, ERROR_SEM_TIMEOUT, ERROR_PIPE_BUSY,
 * ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED, ERROR_PIPE_CONNECTED,
 * ERROR_PIPE_LISTENING) stand with the others in tobjplat/base.h. */

/*
 * Makes one instance of the pipe lpName, "\\.\pipe\NAME", and gives its server
 * handle; the instance is free at once (a client may open it before
 * ConnectNamedPipe).
 *   dwOpenMode      PIPE_ACCESS_INBOUND, _OUTBOUND or _DUPLEX, optionally with
 *                   FILE_FLAG_FIRST_PIPE_INSTANCE (then the pipe must not exist
 *                   yet, else ERROR_ACCESS_DENIED);
 *   dwPipeMode      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT (0);
 *   nMaxInstances   1 to 254, or PIPE_UNLIMITED_INSTANCES;
 *   nOutBufferSize, nInBufferSize  advisory, ignored;
 *   nDefaultTimeOut the wait, in milliseconds, of a client's WaitNamedPipeA
 *                   with NMPWAIT_USE_DEFAULT_WAIT; 0 stands for 50. The first
 *                   instance's value holds for the pipe.
 *   lpSecurityAttributes  ignored.
 * Later instances of a pipe must give the first instance's access and
 * nMaxInstances (else ERROR_ACCESS_DENIED).
 * Failures (INVALID_HANDLE_VALUE):
 *   ERROR_INVALID_NAME       lpName is not a local pipe path (see Names);
 *   ERROR_FILENAME_EXCED_RANGE  NAME is longer than 80 characters;
 *   ERROR_INVALID_PARAMETER  a mode or an instance count out of the above;
 *   ERROR_PIPE_BUSY          the pipe has nMaxInstances instances already;
 *   ERROR_ACCESS_DENIED      another live process serves the pipe, or the
 *                            instance does not match the pipe (see above);
 *   ERROR_PATH_NOT_FOUND     no machine root, or the root holds no node;
 *   other codes              as making the socket reports them (errno mapped).
 */
TOBJPLAT_API HANDLE WINAPI CreateNamedPipeA(LPCSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode,
                                            DWORD nMaxInstances, DWORD nOutBufferSize,
                                            DWORD nInBufferSize, DWORD nDefaultTimeOut,
                                            LPSECURITY_ATTRIBUTES lpSecurityAttributes);

/*
 * Waits until a client holds the instance hNamedPipe. TRUE when one opened it
 * during the call. FALSE with:
 *   ERROR_PIPE_CONNECTED  a client took it before the call (the connection is
 *                         good: this is success as on Windows);
 *   ERROR_BROKEN_PIPE     the handle was closed by another thread meanwhile;
 *   ERROR_INVALID_HANDLE  not a server instance;
 *   ERROR_INVALID_PARAMETER  lpOverlapped is not null.
 * The wait has no time-out, as on Windows with a blocking pipe.
 */
TOBJPLAT_API BOOL WINAPI ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped);

/*
 * Ends the connection of the instance's client (bytes already sent to it stay
 * readable, then its reads see ERROR_BROKEN_PIPE; its writes see ERROR_NO_DATA)
 * and frees the instance for ConnectNamedPipe and the next client.
 *   ERROR_PIPE_NOT_CONNECTED  no client holds the instance;
 *   ERROR_INVALID_HANDLE      not a server instance.
 */
TOBJPLAT_API BOOL WINAPI DisconnectNamedPipe(HANDLE hNamedPipe);

/*
 * Waits until an instance of the pipe lpNamedPipeName (a client's pipe path,
 * this node or another) is free, at most nTimeOut milliseconds:
 * NMPWAIT_USE_DEFAULT_WAIT waits the server's default time-out, and
 * NMPWAIT_WAIT_FOREVER waits as long as the server lives; on another node every
 * wait is bounded at 60 seconds. The pipe is looked at every few milliseconds
 * (through the agent for another node). TRUE when an instance is free; that does not reserve
 * it: a following CreateFileA may still find it taken by another client.
 * FALSE with:
 *   ERROR_FILE_NOT_FOUND  no server made that pipe, or its process is gone
 *                         (at once, without waiting);
 *   ERROR_SEM_TIMEOUT     no instance became free within the time-out;
 *   ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND, ERROR_BAD_NETPATH,
 *   ERROR_ACCESS_DENIED, ERROR_UNEXP_NET_ERR   as for CreateFileA.
 */
TOBJPLAT_API BOOL WINAPI WaitNamedPipeA(LPCSTR lpNamedPipeName, DWORD nTimeOut);

/*
 * Looks at the bytes waiting on a pipe end without taking them and without
 * blocking. When lpBuffer is given, copies up to nBufferSize of them there
 * (count in *lpBytesRead); *lpTotalBytesAvail gets the bytes waiting (for an end
 * on another node: those that have arrived here); *lpBytesLeftThisMessage gets 0
 * (byte mode). Every pointer may be null.
 * FALSE with:
 *   ERROR_BROKEN_PIPE     the other end closed and no byte is left;
 *   ERROR_PIPE_LISTENING  a server instance without a client;
 *   ERROR_INVALID_HANDLE  not a pipe end.
 */
TOBJPLAT_API BOOL WINAPI PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize,
                                       LPDWORD lpBytesRead, LPDWORD lpTotalBytesAvail,
                                       LPDWORD lpBytesLeftThisMessage);

#endif
