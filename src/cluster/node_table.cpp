// The node table build: the cluster manager bound for one build, asked in the
// order of its call contract, each node's address and share connection tried,
// and everything of the build released on every path. Messages go to standard
// output, not to the diagnostic log.
#include <stdio.h>
#include <string.h>

#include "cluster/node_table.h"
#include "support/alloc.h"

namespace {

// Everything one build holds; zero until a step sets it.
struct NodeTableBuild {
    CMFUNCENTRY table[CM_ORDINAL_COUNT];
    CMBINDING binding;
    char path[kClusterManagerPathSize];
    CMERRINFO error;
    void *context;
    bool contextSetUp;
    DWORD *nodes;
    LONG maxNodes;
    DWORD local;
    DWORD count;
    NODEINFO *records;
};

template <typename Function> Function Call(const NodeTableBuild *build, DWORD ordinal) {
    return ClusterManagerCall<Function>(&build->binding, ordinal);
}

// The error record's texts are the callee's: printed no further than their fields.
void PrintNodeListError(int result, const CMERRINFO *error) {
    printf("Error in CMGetNodeList status = (%d)\n", result);
    printf("cat(%d), osCode(%d), op(%.*s), loc(%.*s) other (%.*s)\n", int(error->cat),
           int(error->osCode), int(sizeof error->op), error->op, int(sizeof error->loc),
           error->loc, int(sizeof error->other), error->other);
}

// Step 12 for record i: its name, number and local flag, then whether it is
// reachable. 0, or the status of a failed step.
DWORD AddNode(NodeTableBuild *build, DWORD i) {
    NODEINFO *node = &build->records[i];
    const DWORD number = build->nodes[i];
    char name[CM_TEXT_SIZE] = {};
    DWORD unused = 0;
    if (Call<PFN_CMGETNODENAME>(build, CM_ORD_GET_NODE_NAME)(&build->error, build->context, number,
                                                             name, sizeof name, &unused, nullptr,
                                                             nullptr) != 1) {
        printf("Error in CMGetNodeName for node %d\n", int(number));
        return kNodeTableNoNodeName;
    }
    name[sizeof name - 1] = '\0'; // a name that fills the buffer still ends in it
    const size_t size = strlen(name) + 1;
    node->pszNodeName = static_cast<char *>(TobjAlloc(size));
    if (node->pszNodeName == nullptr) {
        printf("Error getting memory for the name of node %d\n", int(number));
        return kNodeTableNoMemory;
    }
    memcpy(node->pszNodeName, name, size);
    node->nNodeNum = int(number);
    node->bLocal = number == build->local ? 1 : 0;
    node->bReachable = ResolveNodeAddress(node) == 0 && FormatNodeAddress(node) == 0 &&
                               ConnectNodeShare(node, kNodeAdminShare, nullptr) == 0
                           ? 1
                           : 0;
    return 0;
}

// Steps 2 to 12 on a bound library. 0, or the status of the failed step.
DWORD BuildNodeTable(NodeTableBuild *build) {
    CMVERSION requested = {CM_VERSION, 0};
    CMVERSION reply = {0, 0};
    char text[CM_TEXT_SIZE] = {};
    if (Call<PFN_CMGETVERSIONINFO>(build, CM_ORD_GET_VERSION_INFO)(&requested, &reply, text,
                                                                   sizeof text, nullptr) == 0)
        return kNodeTableNoVersion;
    if (reply.dwVersion != CM_VERSION)
        return kNodeTableWrongVersion;

    const DWORD contextSize =
        Call<PFN_CMGETDATATYPESIZE>(build, CM_ORD_GET_DATA_TYPE_SIZE)(&build->error, nullptr, nullptr);
    if (contextSize == 0) {
        printf("Error getting context size(CMGetDataTypeSize\n");
        return kNodeTableNoContextSize;
    }
    // Only -1 stands for failure, but no negative number is a count of nodes.
    build->maxNodes = Call<PFN_CMGETATTRIBUTEVALUE>(build, CM_ORD_GET_ATTRIBUTE_VALUE)(
        &build->error, CM_ATTR_MAX_NODES, nullptr, nullptr);
    if (build->maxNodes < 0) {
        printf("Error getting max nodes attribute(CMGetAttributeValue)\n");
        return kNodeTableNoMaxNodes;
    }
    const DWORD capacity = DWORD(build->maxNodes);
    build->nodes = static_cast<DWORD *>(TobjAllocArray(capacity, sizeof(DWORD)));
    if (build->nodes == nullptr) {
        printf("Error getting memory for active node list \n");
        return kNodeTableNoMemory;
    }
    build->context = TobjAlloc(contextSize);
    if (build->context == nullptr) {
        printf("Error getting memory for context\n");
        return kNodeTableNoMemory;
    }

    if (Call<PFN_CMINITCONTEXT>(build, CM_ORD_INIT_CONTEXT)(&build->error, build->context, nullptr,
                                                            nullptr, nullptr, nullptr) != 1) {
        printf("Error in CMInitContext\n");
        return kNodeTableNoContext;
    }
    build->contextSetUp = true;
    if (Call<PFN_CMGETNODENUM>(build, CM_ORD_GET_NODE_NUM)(&build->error, build->context,
                                                           &build->local, nullptr, nullptr) != 1) {
        printf("Error in CMGetNodeNum \n");
        return kNodeTableNoLocalNode;
    }
    const int listed = Call<PFN_CMGETNODELIST>(build, CM_ORD_GET_NODE_LIST)(
        &build->error, build->context, build->nodes, capacity, &build->count, nullptr, nullptr);
    // A count beyond the list's room names entries that were never the list's.
    if (listed != 1 || build->count > capacity) {
        PrintNodeListError(listed, &build->error);
        return kNodeTableNoNodeList;
    }

    build->records = static_cast<NODEINFO *>(TobjAllocArray(build->count, sizeof(NODEINFO)));
    if (build->records == nullptr) {
        printf("Error getting memory for node DB\n");
        return kNodeTableNoMemory;
    }
    StartWinsock();
    for (DWORD i = 0; i < build->count; ++i)
        if (const DWORD failed = AddNode(build, i); failed != 0)
            return failed;
    return 0;
}

int DeleteContext(NodeTableBuild *build) {
    return Call<PFN_CMDELETECONTEXT>(build, CM_ORD_DELETE_CONTEXT)(&build->error, build->context,
                                                                  nullptr, nullptr);
}

} // namespace

int GetALLCMNodeList(NODEINFO **table, DWORD *count, DWORD *status) {
    NodeTableBuild build = {};
    InitClusterManagerTable(build.table, &build.binding);
    if (!LoadClusterManager(build.path, &build.binding, status))
        return 0;
    const DWORD failed = BuildNodeTable(&build);
    if (failed == 0) {
        if (DeleteContext(&build) != 1)
            printf("Non Critical error in CMDeleteContext\n");
        *table = build.records;
        *count = build.count;
    } else {
        if (build.contextSetUp)
            DeleteContext(&build);
        ReleaseNodeTable(build.records, build.count);
    }
    TobjFree(build.context);
    TobjFree(build.nodes);
    UnbindClusterManager(&build.binding);
    *status = failed;
    return failed == 0 ? 1 : 0;
}

void ReleaseNodeTable(NODEINFO *table, DWORD count) {
    if (table == nullptr)
        return;
    for (DWORD i = 0; i < count; ++i)
        TobjFree(table[i].pszNodeName);
    TobjFree(table);
}
