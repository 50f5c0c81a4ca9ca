// Asks the node's cluster manager library for the membership, through the
// library's binding (see cluster_view.h).
#include "tobj/cluster/cluster_view.h"

#include <cstring>

#include "tobjlib_rules.h"

namespace tobj {
namespace {

std::string Text(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

// "<op>: <other> (<loc>, category <cat>, code <osCode>)".
std::string Cause(const CMERRINFO &error, const char *fallback) {
    std::string text = error.op[0] ? Text(error.op, sizeof error.op) : std::string(fallback);
    text += ": ";
    text += error.other[0] ? Text(error.other, sizeof error.other) : std::string("failed");
    text += " (" + Text(error.loc, sizeof error.loc) + ", category " + std::to_string(error.cat) +
            ", code " + std::to_string(error.osCode) + ")";
    return text;
}

std::string BindFailure(DWORD status, const char *path) {
    switch (status) {
    case kBindLoadFailed:
        return std::string("the cluster manager library ") + path + " can't be loaded (error " +
               std::to_string(GetLastError()) + ")";
    case kBindNoMemory:
        return "no memory for the cluster manager's path";
    case kBindOrdinalMissing:
        return std::string("the cluster manager library ") + path +
               " lacks one of the ordinals 1 to 16";
    default:
        return "binding the cluster manager failed with status " + std::to_string(status);
    }
}

// The path's status is a Windows error code (which overlaps the binding's).
std::string PathFailure(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND)
        return "no cluster manager configured: HKLM\\SOFTWARE\\TARVEX\\OSD value CMDLL is "
               "missing";
    return "HKLM\\SOFTWARE\\TARVEX\\OSD value CMDLL can't be read (error " +
           std::to_string(error) + ")";
}

// The first IPv4 address of `member`'s name, as the node table gets it.
void Resolve(ClusterMember *member) {
    const hostent *host = gethostbyname(member->name.c_str());
    if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr ||
        host->h_length != 4) {
        member->no_address = "error " + std::to_string(WSAGetLastError());
        return;
    }
    in_addr address;
    memcpy(&address, host->h_addr_list[0], sizeof address);
    const char *text = inet_ntoa(address);
    if (text != nullptr)
        member->address = text;
}

// Whether the member's share c$ admits this node, at its resolved address.
bool Reachable(const ClusterMember &member) {
    if (member.address.empty())
        return false;
    std::string share = "\\\\" + member.address + "\\c$";
    NETRESOURCEA resource = {};
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpRemoteName = share.data();
    if (WNetAddConnection2A(&resource, nullptr, nullptr, 0) != NO_ERROR)
        return false;
    WNetCancelConnection2A(share.c_str(), 0, TRUE);
    return true;
}

// The queries on a bound library; the context is deleted once it was set up.
void Ask(const CMBINDING &binding, ClusterView *view) {
    CMERRINFO error = {};
    CMVERSION requested = {CM_VERSION, 0};
    CMVERSION reply = {0, 0};
    char text[CM_TEXT_SIZE] = {};
    if (!ClusterManagerCall<PFN_CMGETVERSIONINFO>(&binding, CM_ORD_GET_VERSION_INFO)(
            &requested, &reply, text, sizeof text, nullptr)) {
        view->why = "the cluster manager refused version 2";
        return;
    }
    view->version = Text(text, sizeof text);
    if (reply.dwVersion != CM_VERSION) {
        view->why = "the cluster manager speaks version " + std::to_string(reply.dwVersion) +
                    ", not 2";
        return;
    }
    const DWORD size = ClusterManagerCall<PFN_CMGETDATATYPESIZE>(
        &binding, CM_ORD_GET_DATA_TYPE_SIZE)(&error, nullptr, nullptr);
    if (size == 0) {
        view->why = Cause(error, "CMGetDataTypeSize");
        return;
    }
    const LONG max = ClusterManagerCall<PFN_CMGETATTRIBUTEVALUE>(
        &binding, CM_ORD_GET_ATTRIBUTE_VALUE)(&error, CM_ATTR_MAX_NODES, nullptr, nullptr);
    if (max < 0) {
        view->why = Cause(error, "CMGetAttributeValue");
        return;
    }
    view->max_nodes = DWORD(max);
    std::vector<unsigned char> context(size, 0);
    if (ClusterManagerCall<PFN_CMINITCONTEXT>(&binding, CM_ORD_INIT_CONTEXT)(
            &error, context.data(), nullptr, nullptr, nullptr, nullptr) != 1) {
        view->why = Cause(error, "CMInitContext");
        return;
    }
    DWORD local = 0;
    view->has_local = ClusterManagerCall<PFN_CMGETNODENUM>(&binding, CM_ORD_GET_NODE_NUM)(
                          &error, context.data(), &local, nullptr, nullptr) == 1;
    if (view->has_local)
        view->local = local;
    else
        view->no_local = Cause(error, "CMGetNodeNum");
    std::vector<DWORD> nodes(view->max_nodes, 0);
    DWORD count = 0;
    const int listed = ClusterManagerCall<PFN_CMGETNODELIST>(&binding, CM_ORD_GET_NODE_LIST)(
        &error, context.data(), nodes.data(), view->max_nodes, &count, nullptr, nullptr);
    if (listed != 1 || count > view->max_nodes) {
        view->why = listed != 1 ? Cause(error, "CMGetPgrpList")
                                : "the cluster manager listed more nodes than it allows";
    } else {
        view->ok = true;
        for (DWORD i = 0; i < count && view->ok; ++i) {
            char name[CM_TEXT_SIZE] = {};
            DWORD unused = 0;
            if (ClusterManagerCall<PFN_CMGETNODENAME>(&binding, CM_ORD_GET_NODE_NAME)(
                    &error, context.data(), nodes[i], name, sizeof name, &unused, nullptr,
                    nullptr) != 1) {
                view->ok = false;
                view->why = Cause(error, "CMGetNodeName");
                break;
            }
            ClusterMember member;
            member.node = nodes[i];
            member.name = Text(name, sizeof name);
            member.local = view->has_local && nodes[i] == view->local;
            view->members.push_back(member);
        }
    }
    ClusterManagerCall<PFN_CMDELETECONTEXT>(&binding, CM_ORD_DELETE_CONTEXT)(
        &error, context.data(), nullptr, nullptr);
}

} // namespace

ClusterView AskClusterManager(bool probe) {
    ClusterView view;
    CMFUNCENTRY table[CM_ORDINAL_COUNT];
    CMBINDING binding;
    InitClusterManagerTable(table, &binding);
    char path[kClusterManagerPathSize];
    DWORD status = 0;
    if (!FindClusterManager(path, &status)) {
        view.why = PathFailure(status);
        return view;
    }
    view.library = path;
    WSADATA sockets;
    const bool started = WSAStartup(0x0101, &sockets) == 0;
    // The path is read again by the load, as the node table's build does.
    if (!LoadClusterManager(path, &binding, &status)) {
        view.why = BindFailure(status, path);
        if (started)
            WSACleanup();
        return view;
    }
    Ask(binding, &view);
    UnbindClusterManager(&binding);
    for (ClusterMember &member : view.members) {
        if (started)
            Resolve(&member);
        else
            member.no_address = "Windows Sockets did not start";
        member.reachable = probe && Reachable(member);
    }
    if (started)
        WSACleanup();
    return view;
}

} // namespace tobj
