/*
 * A cluster manager library whose every answer a test scripts: the results of
 * the ordinals that the node table build calls, the node list and each node's
 * name. It also keeps the ordinals called, in order, and notes each call whose
 * arguments break the call contract. Plain C, built as a Linux module (ordinal
 * table) and as a Windows DLL (ordinals NONAME), so that the Linux and the Wine
 * tests script it alike.
 *
 * A test loads the module itself and keeps that load while the library binds
 * and unbinds it, so the script and the record survive the build. Its two
 * functions are found by name: SCRIPTED_CM_SET_NAME and SCRIPTED_CM_RECORD_NAME.
 */
#ifndef TOBJ_SCRIPTED_CM_H
#define TOBJ_SCRIPTED_CM_H

#include "cluster/cm_contract.h"

#define SCRIPTED_CM_MAX_NODES 8
#define SCRIPTED_CM_MAX_CALLS 64
#define SCRIPTED_CM_NOTE_SIZE 160

typedef struct _SCRIPTED_CM {
    int versionResult;     /* 1 */
    DWORD versionReply;    /* 1: the reply's version number */
    DWORD contextSize;     /* 2 */
    LONG maxNodes;         /* 3 */
    int initResult;        /* 4 */
    int deleteResult;      /* 5 */
    int nodeNumResult;     /* 7 */
    DWORD localNode;       /* 7: the local node's number */
    int nodeListResult;    /* 9 */
    DWORD nodeCount;       /* 9: the count reported */
    DWORD listed;          /* 9: the entries written, at most the caller's room */
    DWORD nodes[SCRIPTED_CM_MAX_NODES];
    CMERRINFO listError;   /* 9: copied to the caller's record on failure */
    /* 8, by the node's position in nodes: its result and name. A number that
     * nodes does not hold gives 0. */
    int nameResult[SCRIPTED_CM_MAX_NODES];
    char names[SCRIPTED_CM_MAX_NODES][CM_TEXT_SIZE];
} SCRIPTED_CM;

typedef struct _SCRIPTED_CM_RECORD {
    DWORD calls;                                /* calls made, more than kept too */
    DWORD ordinals[SCRIPTED_CM_MAX_CALLS];      /* the first ones, in order */
    DWORD breaches;                             /* calls against the contract */
    char firstBreach[SCRIPTED_CM_NOTE_SIZE];    /* what the first one did */
} SCRIPTED_CM_RECORD;

/* Replaces the script and empties the record. */
typedef void(TOBJCMAPI *PFN_SCRIPTED_CM_SET)(const SCRIPTED_CM *script);
/* The record since the last script. */
typedef const SCRIPTED_CM_RECORD *(TOBJCMAPI *PFN_SCRIPTED_CM_RECORD)(void);

#define SCRIPTED_CM_SET_NAME "ScriptedCmSet"
#define SCRIPTED_CM_RECORD_NAME "ScriptedCmRecord"

#endif
