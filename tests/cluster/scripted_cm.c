/* The scripted cluster manager of scripted_cm.h. */
#include <stdio.h>
#include <string.h>

#include "scripted_cm.h"

#ifdef _WIN32
#define VISIBLE /* exported through the .def that the build writes */
#else
/* Keeps these symbols findable by name even when the module is built with hidden visibility. */
#define VISIBLE __attribute__((visibility("default")))
#endif

/* A copy of the test's script, so the test may change or drop its own after ScriptedCmSet; a
   change takes effect only when it is set again. */
static SCRIPTED_CM g_script;
static SCRIPTED_CM_RECORD g_record;
static void *g_context; /* the context that 4 set up, until 5 deletes it */

/* Every breach is counted, but only the first leaves its text, because later ones often follow
   from it. The count goes up once per note, so one call that breaks two checks adds 2. */
static void Note(DWORD ordinal, const char *what) {
    if (g_record.breaches++ == 0)
        snprintf(g_record.firstBreach, sizeof g_record.firstBreach, "ordinal %lu: %s",
                 (unsigned long)ordinal, what);
}

/* Calls beyond the array are counted but not stored: after 70 calls, calls is 70 and ordinals
   holds the first 64. Whoever reads the array must stop at the smaller of the two. */
static void Called(DWORD ordinal) {
    if (g_record.calls < SCRIPTED_CM_MAX_CALLS)
        g_record.ordinals[g_record.calls] = ordinal;
    g_record.calls++;
}

/* The checks that every call on a context makes. */
static void CheckContextCall(DWORD ordinal, const CMERRINFO *error, const void *context,
                             const void *reserved1, const void *reserved2) {
    if (error == NULL)
        Note(ordinal, "no error record");
    /* Null is tested on its own because g_context is null before ordinal 4 and after ordinal 5,
       and a null context would otherwise match it. */
    if (context == NULL || context != g_context)
        Note(ordinal, "not the context that ordinal 4 set up");
    if (reserved1 != NULL || reserved2 != NULL)
        Note(ordinal, "an argument passed as 0 is not 0");
}

int TOBJCMAPI CmVersionInfo(const CMVERSION *requested, CMVERSION *reply, char *text,
                                    DWORD size, void *reserved) {
    /* Each entry point records its call before it checks anything, so refused calls appear in the
       order too. */
    Called(CM_ORD_GET_VERSION_INFO);
    if (requested == NULL || requested->dwVersion != CM_VERSION || requested->dwReserved != 0)
        Note(CM_ORD_GET_VERSION_INFO, "the request is not {2, 0}");
    /* A wrong request above is only noted and still gets its answer. Here the call ends, since the
       reply and the text are about to be written through these pointers. */
    if (reply == NULL || text == NULL || size != CM_TEXT_SIZE || reserved != NULL) {
        Note(CM_ORD_GET_VERSION_INFO, "no reply, or not a text of 256 bytes and 0");
        return 0;
    }
    reply->dwVersion = g_script.versionReply;
    reply->dwReserved = 0;
    snprintf(text, size, "scripted cluster manager");
    return g_script.versionResult;
}

DWORD TOBJCMAPI CmDataTypeSize(CMERRINFO *error, void *reserved1, void *reserved2) {
    Called(CM_ORD_GET_DATA_TYPE_SIZE);
    if (error == NULL || reserved1 != NULL || reserved2 != NULL)
        Note(CM_ORD_GET_DATA_TYPE_SIZE, "not (error record, 0, 0)");
    /* CmInitContext later checks and fills this many bytes, so the caller's context must be at
       least this large. */
    return g_script.contextSize;
}

LONG TOBJCMAPI CmAttributeValue(CMERRINFO *error, DWORD attribute, void *reserved1,
                                        void *reserved2) {
    Called(CM_ORD_GET_ATTRIBUTE_VALUE);
    if (error == NULL || attribute != CM_ATTR_MAX_NODES || reserved1 != NULL || reserved2 != NULL)
        Note(CM_ORD_GET_ATTRIBUTE_VALUE, "not (error record, 2, 0, 0)");
    /* CmNodeList expects this same number back as the capacity of the caller's list. */
    return g_script.maxNodes;
}

int TOBJCMAPI CmInitContext(CMERRINFO *error, void *context, void *reserved1,
                                 void *reserved2, void *reserved3, void *reserved4) {
    Called(CM_ORD_INIT_CONTEXT);
    if (error == NULL || context == NULL || reserved1 != NULL || reserved2 != NULL ||
        reserved3 != NULL || reserved4 != NULL) {
        Note(CM_ORD_INIT_CONTEXT, "not (error record, context, 0, 0, 0, 0)");
        return 0;
    }
    /* The loop stops at the first byte that is not zero, so a dirty context counts as one breach
       and not as one per byte. */
    for (DWORD i = 0; i < g_script.contextSize; ++i)
        if (((const unsigned char *)context)[i] != 0) {
            Note(CM_ORD_INIT_CONTEXT, "the context is not zero-filled");
            break;
        }
    memset(context, 0xc5, g_script.contextSize); /* all of it is the callee's */
    /* The context is remembered only when the script lets the call succeed. After any other
       result, a call that uses it is noted as a breach. */
    if (g_script.initResult == 1)
        g_context = context;
    return g_script.initResult;
}

int TOBJCMAPI CmDeleteContext(CMERRINFO *error, void *context, void *reserved1,
                                   void *reserved2) {
    Called(CM_ORD_DELETE_CONTEXT);
    CheckContextCall(CM_ORD_DELETE_CONTEXT, error, context, reserved1, reserved2);
    /* Forgotten whatever deleteResult says, so a second delete or any later use of the context is
       noted. */
    g_context = NULL;
    return g_script.deleteResult;
}

int TOBJCMAPI CmNodeNum(CMERRINFO *error, void *context, DWORD *node, void *reserved1,
                                void *reserved2) {
    Called(CM_ORD_GET_NODE_NUM);
    CheckContextCall(CM_ORD_GET_NODE_NUM, error, context, reserved1, reserved2);
    if (node == NULL) {
        Note(CM_ORD_GET_NODE_NUM, "no output for the number");
        return 0;
    }
    /* On a scripted failure the caller's number stays as it was. */
    if (g_script.nodeNumResult == 1)
        *node = g_script.localNode;
    return g_script.nodeNumResult;
}

int TOBJCMAPI CmNodeName(CMERRINFO *error, void *context, DWORD node, char *name,
                                 DWORD size, DWORD *unused, void *reserved1, void *reserved2) {
    Called(CM_ORD_GET_NODE_NAME);
    CheckContextCall(CM_ORD_GET_NODE_NAME, error, context, reserved1, reserved2);
    if (name == NULL || size != CM_TEXT_SIZE || unused == NULL) {
        Note(CM_ORD_GET_NODE_NAME, "not a name buffer of 256 bytes and an output");
        return 0;
    }
    /* Bounded by the array as well as by listed, so a script may set listed above 8 without a read
       past the end. */
    for (DWORD i = 0; i < g_script.listed && i < SCRIPTED_CM_MAX_NODES; ++i)
        if (g_script.nodes[i] == node) {
            /* All 256 bytes, as a callee may: the name ends where its text does. */
            memcpy(name, g_script.names[i], CM_TEXT_SIZE);
            *unused = 0x5a5a5a5a;
            /* The name is already copied at this point, so a scripted failure also leaves a text
               in the buffer; the caller has to go by the result. */
            return g_script.nameResult[i];
        }
    Note(CM_ORD_GET_NODE_NAME, "a number that the node list did not give");
    return 0;
}

int TOBJCMAPI CmNodeList(CMERRINFO *error, void *context, DWORD *nodes, DWORD capacity,
                                 DWORD *count, void *reserved1, void *reserved2) {
    Called(CM_ORD_GET_NODE_LIST);
    CheckContextCall(CM_ORD_GET_NODE_LIST, error, context, reserved1, reserved2);
    if (nodes == NULL || count == NULL || capacity != (DWORD)g_script.maxNodes) {
        Note(CM_ORD_GET_NODE_LIST, "not a list of the size that ordinal 3 gave, and an output");
        return 0;
    }
    /* Every result other than 1 is a failure: the caller gets the scripted error record, while its
       list and count stay unwritten. */
    if (g_script.nodeListResult != 1) {
        if (error != NULL)
            *error = g_script.listError;
        return g_script.nodeListResult;
    }
    /* The smallest of the three bounds wins: with listed 5 and capacity 3, three entries are
       written. The count comes from nodeCount on its own, so a script can report more or fewer
       nodes than it writes. */
    for (DWORD i = 0; i < g_script.listed && i < capacity && i < SCRIPTED_CM_MAX_NODES; ++i)
        nodes[i] = g_script.nodes[i];
    *count = g_script.nodeCount;
    return 1;
}

/* The ordinals that the library binds and never calls. */
#define NEVER_CALLED(n)                                                                  \
    int TOBJCMAPI CmNeverCalled##n(void) {                                          \
        Called(n);                                                                       \
        Note(n, "called, though the library never calls it");                           \
        return 0;                                                                        \
    }
/* These take no arguments and check none: being called at all is the breach. */
NEVER_CALLED(6) NEVER_CALLED(10) NEVER_CALLED(11) NEVER_CALLED(12) NEVER_CALLED(13)
NEVER_CALLED(14) NEVER_CALLED(15) NEVER_CALLED(16)

VISIBLE void TOBJCMAPI ScriptedCmSet(const SCRIPTED_CM *script) {
    /* The record and the context go with the old script, so a context set up before this call is
       no longer accepted. */
    g_script = *script;
    memset(&g_record, 0, sizeof g_record);
    g_context = NULL;
}

/* Gives the live record, not a copy: it changes with each further call, is emptied by the next
   ScriptedCmSet, and is valid only while the module stays loaded. */
VISIBLE const SCRIPTED_CM_RECORD *TOBJCMAPI ScriptedCmRecord(void) { return &g_record; }

#ifndef _WIN32
/* On Windows the .def of the build gives each function its ordinal. */
#define ENTRY(n, function) {n, (FARPROC)(void (*)(void))function},
/* The entry with ordinal 0 and no function ends the table, so 0 cannot serve as an ordinal. */
VISIBLE const TOBJ_ORDINAL_ENTRY tobj_ordinals[] = {
    ENTRY(1, CmVersionInfo) ENTRY(2, CmDataTypeSize) ENTRY(3, CmAttributeValue)
    ENTRY(4, CmInitContext) ENTRY(5, CmDeleteContext) ENTRY(6, CmNeverCalled6)
    ENTRY(7, CmNodeNum) ENTRY(8, CmNodeName) ENTRY(9, CmNodeList)
    ENTRY(10, CmNeverCalled10) ENTRY(11, CmNeverCalled11) ENTRY(12, CmNeverCalled12)
    ENTRY(13, CmNeverCalled13) ENTRY(14, CmNeverCalled14) ENTRY(15, CmNeverCalled15)
    ENTRY(16, CmNeverCalled16)
    {0, NULL},
};
#endif
