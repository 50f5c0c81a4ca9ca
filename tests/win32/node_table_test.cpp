// The node table build and the notification pass on the real system, under
// Wine: the scripted cluster manager DLL (tests/cluster/scripted_cm.c) bound
// through CMDLL, the status and message of each failing step (the Linux
// tests' table, node_table_cases.h), nodes whose lookup or share connection
// fails, the exchange with a link manager's pipe on this machine, and the
// passes that MsgEachNode of tobjlib.dll does not make. No name is looked up outside this machine.
//
// Usage: tobjlib_node_table_wine_test
#include <stdio.h>
#include <string.h>

#include <windows.h>

#include <string>
#include <vector>

#include "node_table_cases.h"
#include "node_table_util.h"
#include "tobjlib.h"

extern "C" {
#include "wine_kit.h"
#include "wine_registry.h"
}

namespace {

using nodetest::Build;
using nodetest::GoodScript;
using nodetest::RunBuild;
using nodetest::ScriptedCm;

// A name that no lookup can send anywhere: two dots in a row make no DNS name,
// so the resolver refuses it before it asks a server.
constexpr char kNoHost[] = "tobj..no-host";

// The text goes straight in front of a file name, so it has to end in a path separator.
std::string Folder() {
    char folder[MAX_PATH] = {};
    KitProgramFolder(folder);
    return folder;
}

// The path is built on the first call and lives until the program ends, so callers may keep a
// pointer to it, as SetClusterManager takes one.
const std::string &ScriptedPath() {
    static const std::string path = Folder() + "tobjcm_scripted.dll";
    return path;
}

// Writes the path as the registry value that names the cluster manager DLL, or deletes that value
// when path is null. The key itself stays in both cases, and is made if it was missing. If the key
// can't be opened, nothing changes.
void SetClusterManager(const std::string *path) {
    int made = 0;
    HKEY key = KitOpenOrMakeKey(kClusterManagerKey, &made);
    if (key == nullptr)
        return;
    // A REG_SZ value is stored with its terminating null, hence size() + 1 bytes.
    if (path != nullptr)
        RegSetValueExA(key, kClusterManagerValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE *>(path->c_str()), DWORD(path->size() + 1));
    else
        RegDeleteValueA(key, kClusterManagerValue);
    RegCloseKey(key);
}

// Joins the recorded ordinals with single blanks, in call order: {1, 2, 3} becomes "1 2 3" and no
// calls give "". That lets a whole call sequence be compared with one literal.
std::string Calls(const std::vector<DWORD> &calls) {
    std::string text;
    for (DWORD ordinal : calls)
        text += (text.empty() ? "" : " ") + std::to_string(ordinal);
    return text;
}

void EachFailingStepGivesItsStatusAndMessage() {
    SetClusterManager(&ScriptedPath());
    for (const nodetest::FailingStep &c : nodetest::FailingSteps()) {
        ScriptedCm cm(ScriptedPath().c_str());
        KIT_CHECK(cm.loaded(), "%s: %s can't be loaded", c.what, ScriptedPath().c_str());
        if (!cm.loaded())
            return;
        SCRIPTED_CM script = GoodScript({{10, kNoHost}, {20, kNoHost}, {30, kNoHost}}, 20);
        c.change(&script);
        cm.Set(script);
        const Build build = RunBuild();
        KIT_CHECK(build.result == 0 && build.status == c.status, "%s: result %d status %lu", c.what,
                  build.result, build.status);
        KIT_CHECK(build.table == reinterpret_cast<NODEINFO *>(0x1) && build.count == 0xdead,
                  "%s: outputs set by a failed build", c.what);
        KIT_CHECK(build.out == c.out, "%s: printed \"%s\"", c.what, build.out.c_str());
        KIT_CHECK(cm.Calls() == c.calls, "%s: calls %s", c.what, Calls(cm.Calls()).c_str());
        KIT_CHECK(cm.Record().breaches == 0, "%s: %s", c.what, cm.Record().firstBreach);
        KIT_CHECK(cm.Unload(), "%s: the build kept the DLL loaded", c.what);
    }
}

// The build as a whole succeeds here although neither node can be reached: such nodes stay in the
// table with bReachable 0 and don't turn into an error status.
void NodesOfNoHostOrARefusedShareAreUnreachable() {
    SetClusterManager(&ScriptedPath());
    ScriptedCm cm(ScriptedPath().c_str());
    KIT_CHECK(cm.loaded(), "%s can't be loaded", ScriptedPath().c_str());
    if (!cm.loaded())
        return;
    // This machine's own address: looked up without a query, and its c$ is
    // no share that Wine connects to.
    cm.Set(GoodScript({{1, kNoHost}, {2, "127.0.0.1"}}, 1));
    const Build build = RunBuild();
    KIT_CHECK(build.result == 1 && build.status == 0 && build.count == 2,
              "result %d status %lu count %lu", build.result, build.status, build.count);
    KIT_CHECK(build.out.empty(), "printed \"%s\"", build.out.c_str());
    // The checks below index entries 0 and 1, so they need a table of two.
    if (build.result != 1 || build.count != 2)
        return;
    // Being local doesn't depend on being reachable: node 1 is the script's local node and keeps
    // bLocal 1, while the failed lookup leaves its address and share fields empty.
    const NODEINFO &none = build.table[0];
    KIT_CHECK(none.bReachable == 0 && none.bLocal == 1 && none.nNodeNum == 1,
              "the node of no host: reachable %lu local %lu", none.bReachable, none.bLocal);
    KIT_CHECK(none.szIpAddress[0] == '\0' && none.szSharePath[0] == '\0' &&
                  none.szMachineName[0] == '\0' && none.szShareName[0] == '\0' &&
                  none.szDescription[0] == '\0' && none.Address.sin_family == 0,
              "the node of no host has an address \"%s\"", none.szIpAddress);
    const NODEINFO &refused = build.table[1];
    KIT_CHECK(refused.bReachable == 0 && refused.bLocal == 0, "127.0.0.1 counts as reachable");
    KIT_CHECK(strcmp(refused.szIpAddress, "127.0.0.1") == 0 &&
                  strcmp(refused.szSharePath, "\\\\127.0.0.1\\c$") == 0 &&
                  strcmp(refused.szMachineName, "\\\\127.0.0.1") == 0 &&
                  strcmp(refused.szShareName, "c$") == 0 && refused.szDescription[0] == '\0',
              "the refused node: \"%s\" \"%s\" \"%s\" \"%s\" \"%s\"", refused.szIpAddress,
              refused.szSharePath, refused.szMachineName, refused.szShareName,
              refused.szDescription);
    // s_addr is held in network byte order, so the loopback constant is converted before the
    // comparison.
    KIT_CHECK(refused.Address.sin_family == AF_INET && refused.Address.sin_port == 0 &&
                  refused.Address.sin_addr.s_addr == htonl(INADDR_LOOPBACK),
              "the refused node's address");
    // The references none and refused point into the table, so it is released only after their
    // last use.
    ReleaseNodeTable(build.table, build.count);
    KIT_CHECK(cm.Unload(), "the build kept the DLL loaded");
}

// A link manager stand-in on this machine's pipe: one connection, answered
// with a byte or with nothing, held until the client closes its end.
struct PipeServer {
    // Made and closed by the test; the serving thread only connects and disconnects it.
    HANDLE pipe;
    bool reply;
    LONG connections;
};

// Thread body that serves one client. It counts the connection, writes the one byte if asked to,
// and then reads until the client is gone.
DWORD WINAPI Serve(void *argument) {
    PipeServer *server = static_cast<PipeServer *>(argument);
    // The client may open the pipe before this call is reached. ConnectNamedPipe then fails with
    // ERROR_PIPE_CONNECTED, which still means a client is there.
    if (!ConnectNamedPipe(server->pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
        return 0;
    InterlockedIncrement(&server->connections);
    if (server->reply) {
        const BYTE answer = 1;
        DWORD written = 0;
        WriteFile(server->pipe, &answer, 1, &written, nullptr);
    }
    BYTE sink[16];
    DWORD got = 0;
    // Whatever the client sends is dropped; the loop ends when ReadFile fails because the other
    // end was closed. Disconnecting earlier could discard an answer the client had not read yet.
    while (ReadFile(server->pipe, sink, sizeof sink, &got, nullptr)) {
    }
    DisconnectNamedPipe(server->pipe);
    return 0;
}

// NotifyNode has to give 1 whether or not the server answers, because opening the pipe is what
// counts. Afterwards it must give 0 for a missing pipe and for a name that is too long.
void NotifyNodeOpensReadsAndClosesThePipe() {
    for (const bool reply : {true, false}) {
        const char *what = reply ? "a server that answers" : "a server that never answers";
        // The pipe is made before the thread starts and before NotifyNode runs, so the client
        // can't come too early. It allows a single instance, so each round must close its handle
        // before the next can create the pipe again.
        PipeServer server = {CreateNamedPipeA("\\\\.\\pipe\\TOBJMgr", PIPE_ACCESS_DUPLEX,
                                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                              64, 64, 1000, nullptr),
                             reply, 0};
        KIT_CHECK(server.pipe != INVALID_HANDLE_VALUE, "%s: CreateNamedPipeA gave %lu", what,
                  GetLastError());
        if (server.pipe == INVALID_HANDLE_VALUE)
            return;
        HANDLE thread = CreateThread(nullptr, 0, Serve, &server, 0, nullptr);
        // "." makes the path of this machine's pipe, \\.\pipe\TOBJMgr.
        KIT_CHECK(NotifyNode(".") == 1, "%s: the pipe was not opened", what);
        // The server's read ends once the client has closed its end.
        KIT_CHECK(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0,
                  "%s: the client kept the pipe open", what);
        // Read after the wait, when the thread has finished counting.
        KIT_CHECK(server.connections == 1, "%s: %ld connections", what, server.connections);
        CloseHandle(thread);
        CloseHandle(server.pipe);
    }
    // Both rounds have closed their handles, so no instance of the pipe is left to open.
    KIT_CHECK(NotifyNode(".") == 0, "a pipe without a server was opened");
    // 37 is one more than the 36 characters that the message allows.
    const std::string tooLong(37, 'n');
    const std::string line =
        "Computer name " + tooLong + " is longer than the 36 characters of a pipe path\n";
    // KitExpectTexts takes an array of strings; the address of this one pointer serves as an array
    // of length 1.
    const char *expected = line.c_str();
    KitLogSpan span;
    KitSpanBegin(&span);
    KIT_CHECK(NotifyNode(tooLong.c_str()) == 0, "a name of 37 characters was taken");
    KitSpanEnd(&span, GetCurrentThreadId());
    KitExpectTexts(span.entries, span.count, &expected, 1, "a name of 37 characters");
}

// MsgEachNode of tobjlib.dll when it has no pass to make: its one log line.
void MsgEachNodeMakesNoPassWithoutALocalReachableNode() {
    // The result is 1 in all three cases, so only the log line and the calls tell them apart.
    HMODULE library = KitLoadLibrary("tobjlib.dll");
    if (library == nullptr)
        return;
    const auto msgEachNode = KIT_BIND(library, MsgEachNode);
    const struct {
        const char *what;
        std::vector<nodetest::ScriptNode> nodes; // none: no CMDLL at all
        bool configured;
        const char *line;
        const char *calls;
    } cases[] = {
        {"no cluster manager", {}, false, "Error in GetALLCMNodeList\n", ""},
        {"no nodes", {}, true, "Error GetALLCMNodeList, no value for allsNum\n", "1 2 3 4 7 9 5"},
        {"no reachable node", {{1, kNoHost}, {2, "127.0.0.1"}}, true, "No active nodes found\n",
         "1 2 3 4 7 9 8 8 5"},
    };
    for (const auto &c : cases) {
        SetClusterManager(c.configured ? &ScriptedPath() : nullptr);
        // The scripted DLL is loaded even when the registry doesn't name it. The empty call list
        // of the first case therefore shows that MsgEachNode didn't use it.
        ScriptedCm cm(ScriptedPath().c_str());
        cm.Set(GoodScript(c.nodes, 1));
        KitLogSpan span;
        KitSpanBegin(&span);
        // If the export could not be bound, -1 fails the result check below instead of a null
        // pointer being called.
        const int result = msgEachNode ? msgEachNode() : -1;
        KitSpanEnd(&span, GetCurrentThreadId());
        KIT_CHECK(result == 1, "%s: result %d", c.what, result);
        KitExpectTexts(span.entries, span.count, &c.line, 1, c.what);
        KIT_CHECK(Calls(cm.Calls()) == c.calls, "%s: calls %s", c.what, Calls(cm.Calls()).c_str());
    }
    FreeLibrary(library);
}

} // namespace

// The tests overwrite or delete the configured cluster manager, so its value is saved before the
// first one and put back after the last. A test that gives up early only returns to here, so the
// value is still restored.
int main() {
    KitSavedValue saved;
    KitSaveValue(&saved, kClusterManagerKey, kClusterManagerValue);
    KitRun("EachFailingStepGivesItsStatusAndMessage", EachFailingStepGivesItsStatusAndMessage);
    KitRun("NodesOfNoHostOrARefusedShareAreUnreachable", NodesOfNoHostOrARefusedShareAreUnreachable);
    KitRun("NotifyNodeOpensReadsAndClosesThePipe", NotifyNodeOpensReadsAndClosesThePipe);
    KitRun("MsgEachNodeMakesNoPassWithoutALocalReachableNode",
           MsgEachNodeMakesNoPassWithoutALocalReachableNode);
    KitRestoreValue(&saved);
    return KitFinish();
}
