/*
 * The calls between tobjlib and the cluster manager library, bound by ordinal:
 * the records that cross them and the type of each function the library calls.
 * Plain C, so that a cluster manager written in C or C++ (and the test stand-ins)
 * declares its side from this same header.
 *
 * Every argument that a caller passes as 0 is a null pointer here; a callee
 * must accept it. Node numbers are 32-bit.
 */
#ifndef TOBJ_CM_CONTRACT_H
#define TOBJ_CM_CONTRACT_H

#include <windows.h>

/* The calling convention of every cluster manager function. */
#define TOBJCMAPI __cdecl

/* Ordinals 1 to 16 are bound; the library calls these. */
#define CM_ORDINAL_COUNT 16
#define CM_ORD_GET_VERSION_INFO 1
#define CM_ORD_GET_DATA_TYPE_SIZE 2
#define CM_ORD_GET_ATTRIBUTE_VALUE 3
#define CM_ORD_INIT_CONTEXT 4
#define CM_ORD_DELETE_CONTEXT 5
#define CM_ORD_GET_NODE_NUM 7
#define CM_ORD_GET_NODE_NAME 8
#define CM_ORD_GET_NODE_LIST 9

/* The version the library asks for and requires in the reply. */
#define CM_VERSION 2
/* The attribute of ordinal 3 that gives the largest number of nodes. */
#define CM_ATTR_MAX_NODES 2
/* Size of the version text and of a node name buffer. */
#define CM_TEXT_SIZE 256

typedef struct _CMVERSION {
    DWORD dwVersion;
    DWORD dwReserved; /* sent as 0, never read back */
} CMVERSION;

/* Filled by the cluster manager on a failure; 216 bytes, no gaps. */
#define CM_OP_SIZE 33
#define CM_LOC_SIZE 13
#define CM_OTHER_SIZE 162
typedef struct _CMERRINFO {
    DWORD cat;
    char op[CM_OP_SIZE];
    char loc[CM_LOC_SIZE];
    char other[CM_OTHER_SIZE];
    DWORD osCode;
} CMERRINFO;

/* 1: non-zero on success, with the reply's version set. */
typedef int(TOBJCMAPI *PFN_CMGETVERSIONINFO)(const CMVERSION *requested, CMVERSION *reply,
                                         char *text, DWORD textSize, void *reserved);
/* 2: the context's size in bytes; 0 on failure. */
typedef DWORD(TOBJCMAPI *PFN_CMGETDATATYPESIZE)(CMERRINFO *error, void *reserved1, void *reserved2);
/* 3: the attribute's value; -1 on failure. */
typedef LONG(TOBJCMAPI *PFN_CMGETATTRIBUTEVALUE)(CMERRINFO *error, DWORD attribute, void *reserved1,
                                             void *reserved2);
/* 4: 1 when the zero-filled context is set up. */
typedef int(TOBJCMAPI *PFN_CMINITCONTEXT)(CMERRINFO *error, void *context, void *reserved1,
                                      void *reserved2, void *reserved3, void *reserved4);
/* 5: 1 when the context is deleted. */
typedef int(TOBJCMAPI *PFN_CMDELETECONTEXT)(CMERRINFO *error, void *context, void *reserved1,
                                        void *reserved2);
/* 7: 1 with the local node's number in *node. */
typedef int(TOBJCMAPI *PFN_CMGETNODENUM)(CMERRINFO *error, void *context, DWORD *node,
                                     void *reserved1, void *reserved2);
/* 8: 1 with node's name in name (zero-terminated, at most size bytes). */
typedef int(TOBJCMAPI *PFN_CMGETNODENAME)(CMERRINFO *error, void *context, DWORD node, char *name,
                                      DWORD size, DWORD *unused, void *reserved1,
                                      void *reserved2);
/* 9: 1 with the first *count entries of nodes set, *count <= capacity. */
typedef int(TOBJCMAPI *PFN_CMGETNODELIST)(CMERRINFO *error, void *context, DWORD *nodes,
                                      DWORD capacity, DWORD *count, void *reserved1,
                                      void *reserved2);
/* 6 and 10 to 16 are bound but never called by the library. */
typedef int(TOBJCMAPI *PFN_CMUNUSED)(CMERRINFO *error, void *context, void *reserved1,
                                 void *reserved2);

#endif
