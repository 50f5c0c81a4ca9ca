// The sixteen ordinals of the cluster manager library, given to the loader
// through its ordinal table. A context holds a snapshot of the membership,
// taken when it is set up, so that the local node, the node list and the
// names that one caller reads all belong to the same view.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <windows.h>

#include "cluster/cm_contract.h"
#include "cm_private.h"

namespace tobjcm {
namespace {

// Answers a caller's questions about cluster membership from a context that lies in the caller's
// own memory. InitContext reads the configuration, then the members from a static list or from
// Corosync, and copies them in; the calls for the local node, a name or the list then read only
// that copy and never ask Corosync. They and DeleteContext first pass the context through Live,
// which refuses one that isn't set up. Membership changes show only after InitContext runs again.
static_assert(kNameSize == CM_TEXT_SIZE, "a node name fills the caller's buffer");

// Marks a context as set up. A zero-filled or deleted one has 0 here and is refused by Live.
constexpr uint32_t kContextMagic = 0x4d434a54; // "TJCM"
constexpr char kVersionText[] = "tobjcm 1 (Corosync 3 membership, or a static node list)";

// Names are stored in place, without pointers, so a context owns no other memory and clearing its
// bytes is enough to end it.
struct ContextNode {
    DWORD id;
    char name[CM_TEXT_SIZE];
};

// Lives in the caller's zero-filled buffer of the size that ordinal 2 gives.
struct Context {
    uint32_t magic;
    DWORD local;
    // Tells whether local means anything; when it is 0, noLocal holds the reason to report.
    DWORD hasLocal;
    DWORD count;
    char noLocal[CM_OTHER_SIZE];
    ContextNode nodes[kMaxNodes];
};

// Clears the whole record first so that nothing of an earlier error remains. Texts too long for
// their fields are cut and still end in a null. A null record is allowed, and the caller then has
// only the return value.
void Fill(CMERRINFO *error, const char *op, const Cause &cause) {
    if (error == nullptr)
        return;
    std::memset(error, 0, sizeof *error);
    error->cat = cause.cat;
    std::snprintf(error->op, sizeof error->op, "%s", op);
    std::snprintf(error->loc, sizeof error->loc, "%s", cause.loc.c_str());
    std::snprintf(error->other, sizeof error->other, "%s", cause.other.c_str());
    error->osCode = cause.osCode;
}

// Gives every caller mistake the same category and system code, so only the text tells them apart.
void Argument(CMERRINFO *error, const char *op, const std::string &what) {
    Fill(error, op, Cause{kCatArgument, "arguments", what, ERROR_INVALID_PARAMETER});
}

// The caller's context when it is one that ordinal 4 set up, else null with
// the error record filled.
Context *Live(CMERRINFO *error, const char *op, void *context) {
    auto *live = static_cast<Context *>(context);
    // This reads the caller's memory, so a non-null pointer must lead to a buffer of at least the
    // size that GetDataTypeSize returns.
    if (live == nullptr || live->magic != kContextMagic) {
        Argument(error, op, live == nullptr ? "no context" : "the context is not set up");
        return nullptr;
    }
    return live;
}

// Fills the reply even when the versions differ, so the caller can see which one is offered; only
// an exact match returns 1. The text is optional and cut to size, and no error record is filled.
int TOBJCMAPI GetVersionInfo(const CMVERSION *requested, CMVERSION *reply, char *text, DWORD size,
                         void *) {
    if (requested == nullptr || reply == nullptr)
        return 0;
    reply->dwVersion = CM_VERSION;
    reply->dwReserved = 0;
    if (text != nullptr && size > 0)
        std::snprintf(text, size, "%s", kVersionText);
    return requested->dwVersion == CM_VERSION ? 1 : 0;
}

// The caller allocates the context by this number, so any change to the fields of Context or to
// kMaxNodes changes what it must provide.
DWORD TOBJCMAPI GetDataTypeSize(CMERRINFO *, void *, void *) { return sizeof(Context); }

// The value itself is the return value, so failure is -1 here and not 0 as in the other calls.
LONG TOBJCMAPI GetAttributeValue(CMERRINFO *error, DWORD attribute, void *, void *) {
    if (attribute != CM_ATTR_MAX_NODES) {
        Argument(error, "CMGetAttributeValue",
                 "unknown attribute " + std::to_string(attribute) + " (2: the most nodes)");
        return -1;
    }
    return static_cast<LONG>(kMaxNodes);
}

int TOBJCMAPI InitContext(CMERRINFO *error, void *context, void *, void *, void *, void *) {
    constexpr char op[] = "CMInitContext";
    if (context == nullptr) {
        Argument(error, op, "no context");
        return 0;
    }
    // Everything is read into locals first, so a failed call leaves the caller's buffer as it was,
    // including a context set up earlier.
    Config config;
    Membership membership;
    Cause why;
    // Membership is read only after the configuration was, since its source picks the reader; why
    // comes from whichever step failed.
    const bool read = ReadConfig(&config, &why) &&
                      (config.source == Source::Static
                           ? ReadStaticMembership(config, &membership, &why)
                           : ReadCorosyncMembership(&membership, &why));
    if (!read) {
        Fill(error, op, why);
        return 0;
    }
    auto *live = static_cast<Context *>(context);
    // Clears what an earlier set-up left and sets count to 0, which the loop below relies on.
    std::memset(live, 0, sizeof *live);
    live->local = membership.local;
    // A missing local node is no failure here: the list and names stay usable, and only GetNodeNum
    // reports it.
    live->hasLocal = membership.hasLocal ? 1 : 0;
    std::snprintf(live->noLocal, sizeof live->noLocal, "%s", membership.noLocal.c_str());
    for (const Member &member : membership.members) {
        // count serves as the next free index and ends as the number of members, in the order in
        // which they were read.
        ContextNode &node = live->nodes[live->count++];
        node.id = member.id;
        std::snprintf(node.name, sizeof node.name, "%s", member.name.c_str());
    }
    // Set last, so the context counts as set up only once all its fields are filled.
    live->magic = kContextMagic;
    return 1;
}

int TOBJCMAPI DeleteContext(CMERRINFO *error, void *context, void *, void *) {
    Context *live = Live(error, "CMDeleteContext", context);
    if (live == nullptr)
        return 0;
    // Wipes the magic too, so a second delete, or any query afterwards, fails with "the context is
    // not set up".
    std::memset(live, 0, sizeof *live);
    return 1;
}

int TOBJCMAPI GetNodeNum(CMERRINFO *error, void *context, DWORD *node, void *, void *) {
    constexpr char op[] = "CMGetNodeNum";
    Context *live = Live(error, op, context);
    if (live == nullptr)
        return 0;
    if (node == nullptr) {
        Argument(error, op, "no output for the node number");
        return 0;
    }
    if (!live->hasLocal) {
        // Reports the reason that InitContext stored, as nothing is read again at this point.
        Fill(error, op, Cause{kCatConfig, "static", live->noLocal, ERROR_FILE_NOT_FOUND});
        return 0;
    }
    *node = live->local;
    return 1;
}

// Looks the id up in the snapshot and copies the name with its ending null. A name is never cut:
// if it doesn't fit, the call fails and the buffer is left alone.
int TOBJCMAPI GetNodeName(CMERRINFO *error, void *context, DWORD node, char *name, DWORD size,
                      DWORD *, void *, void *) {
    constexpr char op[] = "CMGetNodeName";
    Context *live = Live(error, op, context);
    if (live == nullptr)
        return 0;
    if (name == nullptr || size == 0) {
        Argument(error, op, "no name buffer");
        return 0;
    }
    for (DWORD i = 0; i < live->count; ++i) {
        const ContextNode &entry = live->nodes[i];
        if (entry.id != node)
            continue;
        const size_t length = std::strlen(entry.name);
        // A member without a name is told apart from an id that is no member, which is reported
        // after the loop.
        if (length == 0) {
            Fill(error, op, Cause{kCatMembership, "corosync",
                                  "Corosync knows no name or address of node " +
                                      std::to_string(node),
                                  ERROR_FILE_NOT_FOUND});
            return 0;
        }
        // The ending null needs a byte as well: a name of 8 characters fails with size 8 and fits
        // with size 9.
        if (length >= size) {
            Argument(error, op, "the name of node " + std::to_string(node) + " needs " +
                                    std::to_string(length + 1) + " bytes");
            return 0;
        }
        std::memcpy(name, entry.name, length + 1);
        return 1;
    }
    Argument(error, op, "node " + std::to_string(node) + " is no member");
    return 0;
}

int TOBJCMAPI GetNodeList(CMERRINFO *error, void *context, DWORD *nodes, DWORD capacity, DWORD *count,
                      void *, void *) {
    constexpr char op[] = "CMGetPgrpList";
    Context *live = Live(error, op, context);
    if (live == nullptr)
        return 0;
    // A null array is fine as long as there are no members to write; count is needed in every
    // case.
    if (count == nullptr || (nodes == nullptr && live->count > 0)) {
        Argument(error, op, "no node array or count");
        return 0;
    }
    // Checked before the first write, so a short array isn't partly filled. *count stays unset
    // then, and the number needed appears only in the error text.
    if (live->count > capacity) {
        Argument(error, op, std::to_string(live->count) + " members, the array holds " +
                                std::to_string(capacity));
        return 0;
    }
    for (DWORD i = 0; i < live->count; ++i)
        nodes[i] = live->nodes[i].id;
    *count = live->count;
    return 1;
}

// The ordinals the library binds but never calls: group services, which this
// cluster manager does not offer.
template <int Ordinal> int TOBJCMAPI NotOffered(CMERRINFO *error, void *, void *, void *) {
    char op[CM_OP_SIZE];
    // Each ordinal gets its own instance and so its own number in the record: NotOffered<12>
    // reports "ordinal 12".
    std::snprintf(op, sizeof op, "ordinal %d", Ordinal);
    Fill(error, op, Cause{kCatArgument, "tobjcm", "not offered by this cluster manager",
                          ERROR_NOT_SUPPORTED});
    return 0;
}

// Through void (*)(void), the type that stands for any function.
template <typename Function> FARPROC Entry(Function function) {
    // The loader's user must cast the result back to the function's real type before calling it,
    // as a call through a different type is undefined.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

} // namespace
} // namespace tobjcm

using namespace tobjcm;

// The loader's ordinal table (tobjplat/win32/loader.h), ended by ordinal 0.
extern "C" TOBJPLAT_VISIBLE const TOBJ_ORDINAL_ENTRY tobj_ordinals[] = {
    {CM_ORD_GET_VERSION_INFO, Entry(GetVersionInfo)},
    {CM_ORD_GET_DATA_TYPE_SIZE, Entry(GetDataTypeSize)},
    {CM_ORD_GET_ATTRIBUTE_VALUE, Entry(GetAttributeValue)},
    {CM_ORD_INIT_CONTEXT, Entry(InitContext)},
    {CM_ORD_DELETE_CONTEXT, Entry(DeleteContext)},
    {6, Entry(NotOffered<6>)},
    {CM_ORD_GET_NODE_NUM, Entry(GetNodeNum)},
    {CM_ORD_GET_NODE_NAME, Entry(GetNodeName)},
    {CM_ORD_GET_NODE_LIST, Entry(GetNodeList)},
    {10, Entry(NotOffered<10>)},
    {11, Entry(NotOffered<11>)},
    {12, Entry(NotOffered<12>)},
    {13, Entry(NotOffered<13>)},
    {14, Entry(NotOffered<14>)},
    {15, Entry(NotOffered<15>)},
    {16, Entry(NotOffered<16>)},
    {0, nullptr},
};
