// Named pipe calls: the server's CreateNamedPipeA, ConnectNamedPipe and
// DisconnectNamedPipe, the client's open and wait on this node or another, and
// reads, writes, peeks and closes on either end.
#include "pipes/pipe_handles.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>

#include "base/errors.h"
#include "base/fault_gate.h"
#include "base/handle_table.h"
#include "node/machine_db.h"
#include "pipes/pipe_server.h"
#include "agentwire/pipe_wire.h"
#include "registry/registry_db.h"
#include "remote/remote_node.h"
#include "remote/remote_pipe.h"
#include "tobjplat/win32/pipes.h"
#include "tobjplat/win32/process.h"

namespace tobjplat::pipes {
namespace {

using Clock = std::chrono::steady_clock;
using fault::Fn;

constexpr char kComputerNameKey[] = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
// The longest wait for a pipe of another node, whatever the caller asks: the
// agent's connection is not held open without end.
constexpr DWORD kMaxRemoteWaitMs = 60000;
// Between two looks at a busy pipe: on this node, and through an agent.
constexpr DWORD kLocalPollMs = 10;
constexpr DWORD kRemotePollMs = 25;

// A pipe end: a client's, with its stream, or a server's instance.
struct PipeEnd {
    DWORD rights = 0; // GENERIC_READ, GENERIC_WRITE
    std::shared_ptr<Stream> stream;
    std::shared_ptr<Instance> instance;

    std::shared_ptr<Stream> Current() const { return instance ? ClientStream(*instance) : stream; }
};

// Never destroyed, so that a handle closed during the process's exit still finds it.
HandleTable<PipeEnd> &Ends() {
    static auto *table = new HandleTable<PipeEnd>;
    return *table;
}

HANDLE Register(std::shared_ptr<PipeEnd> end) { return Ends().Add(std::move(end)); }

std::shared_ptr<PipeEnd> Find(HANDLE handle) { return Ends().Find(handle); }

// The root of the node of TOBJ_MACHINE, which must hold a node.
DWORD NodeRoot(std::string *root) {
    db::Connection c;
    if (const DWORD error = db::OpenNode(&c); error != ERROR_SUCCESS)
        return error;
    *root = c.root();
    return ERROR_SUCCESS;
}

// True when `computer` is this node's computer name, ASCII case ignored.
DWORD IsThisComputer(const std::string &computer, std::string *root, bool *mine) {
    db::Connection c;
    if (const DWORD error = db::OpenNode(&c); error != ERROR_SUCCESS)
        return error;
    *root = c.root();
    *mine = computer == ".";
    std::vector<std::string> names;
    reg::KeyId key = 0;
    reg::Value value;
    if (*mine || reg::SplitKeyPath(kComputerNameKey, &names) != ERROR_SUCCESS ||
        reg::FindKey(c, reg::kLocalMachine, names, &key) != ERROR_SUCCESS ||
        reg::GetValue(c, key, "ComputerName", &value) != ERROR_SUCCESS)
        return ERROR_SUCCESS;
    const std::string name(value.data.begin(),
                           std::find(value.data.begin(), value.data.end(), uint8_t{0}));
    *mine = !name.empty() && FoldName(name) == FoldName(computer);
    return ERROR_SUCCESS;
}

// Where a client's pipe path leads: this node's pipe folder or another node's agent.
struct Target {
    std::string root;
    std::string name;
    std::shared_ptr<net::AgentConnection> agent; // null for this node
};

DWORD Resolve(LPCSTR path, remote::Use use, Target *target) {
    PipePath parsed;
    if (const DWORD error = ParsePipePath(path, &parsed); error != ERROR_SUCCESS)
        return error;
    target->name = parsed.name;
    bool mine = false;
    if (const DWORD error = IsThisComputer(parsed.computer, &target->root, &mine);
        error != ERROR_SUCCESS)
        return error;
    if (mine)
        return ERROR_SUCCESS;
    const DWORD error = remote::ConnectAgent(parsed.computer, use, &target->agent);
    return error == ERROR_INVALID_NAME ? ERROR_BAD_NETPATH : error;
}

DWORD Query(const Target &target, Answer *answer) {
    if (target.agent)
        return remote::QueryPipe(*target.agent, target.name, answer);
    int unused = -1;
    return AskPipe(target.root, target.name, Kind::Query, 0, answer, &unused);
}

DWORD OpenClient(LPCSTR path, DWORD access, std::shared_ptr<Stream> *stream) {
    Target target;
    if (const DWORD error = Resolve(path, remote::Use::Own, &target); error != ERROR_SUCCESS)
        return error;
    if (target.agent)
        return remote::OpenPipe(target.agent, target.name, access, stream);
    Answer answer;
    int fd = -1;
    if (const DWORD error = AskPipe(target.root, target.name, Kind::Open, access, &answer, &fd);
        error != ERROR_SUCCESS)
        return error;
    *stream = SocketStream(fd);
    return ERROR_SUCCESS;
}

DWORD Wait(LPCSTR path, DWORD timeout) {
    Target target;
    if (const DWORD error = Resolve(path, remote::Use::Shared, &target); error != ERROR_SUCCESS)
        return error;
    Answer answer;
    if (const DWORD error = Query(target, &answer); error != ERROR_SUCCESS || answer.free)
        return error;
    DWORD wait = timeout == NMPWAIT_USE_DEFAULT_WAIT ? answer.timeout : timeout;
    const bool forever = wait == NMPWAIT_WAIT_FOREVER && !target.agent;
    if (target.agent)
        wait = std::min(wait, kMaxRemoteWaitMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait);
    const DWORD step = target.agent ? kRemotePollMs : kLocalPollMs;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (!forever && left <= 0)
            return ERROR_SEM_TIMEOUT;
        Sleep(forever ? step : static_cast<DWORD>(std::min<int64_t>(step, left)));
        if (const DWORD error = Query(target, &answer); error != ERROR_SUCCESS || answer.free)
            return error;
    }
}

// The rights of a server instance made with `access` (PIPE_ACCESS_*).
DWORD ServerRights(DWORD access) {
    return ((access & PIPE_ACCESS_INBOUND) ? GENERIC_READ : 0) |
           ((access & PIPE_ACCESS_OUTBOUND) ? GENERIC_WRITE : 0);
}

DWORD MakeServerEnd(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                    DWORD timeout, HANDLE *made) {
    PipePath parsed;
    if (const DWORD error = ParsePipePath(name, &parsed); error != ERROR_SUCCESS)
        return error;
    if (parsed.computer != ".")
        return ERROR_INVALID_NAME;
    const DWORD access = open_mode & PIPE_ACCESS_DUPLEX;
    if (access == 0 || (open_mode & ~(PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE)) != 0 ||
        pipe_mode != (PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT) || max_instances == 0 ||
        max_instances > PIPE_UNLIMITED_INSTANCES)
        return ERROR_INVALID_PARAMETER;
    std::string root;
    if (const DWORD error = NodeRoot(&root); error != ERROR_SUCCESS)
        return error;
    PipeSettings settings;
    settings.rights = ServerRights(access);
    settings.first = (open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0;
    settings.max_instances = max_instances;
    settings.timeout = timeout == 0 ? kDefaultTimeoutMs : timeout;
    auto end = std::make_shared<PipeEnd>();
    end->rights = settings.rights;
    if (const DWORD error = MakeInstance(root, parsed.name, settings, &end->instance);
        error != ERROR_SUCCESS)
        return error;
    *made = Register(std::move(end));
    return ERROR_SUCCESS;
}

} // namespace

HANDLE OpenClientEnd(LPCSTR path, DWORD access) {
    auto end = std::make_shared<PipeEnd>();
    end->rights = access & (GENERIC_READ | GENERIC_WRITE);
    if (const DWORD error = OpenClient(path, end->rights, &end->stream); error != ERROR_SUCCESS)
        return Fail(error, INVALID_HANDLE_VALUE);
    return Register(std::move(end));
}

bool IsPipeEnd(HANDLE handle) { return Find(handle) != nullptr; }

bool ClosePipeEnd(HANDLE handle) {
    const std::shared_ptr<PipeEnd> closing = Ends().Take(handle);
    if (!closing)
        return false;
    if (closing->instance)
        CloseInstance(closing->instance);
    else
        closing->stream->Shutdown();
    return true;
}

BOOL TransferPipe(HANDLE handle, bool write, void *buffer, DWORD count, DWORD limit,
                  LPDWORD moved, LPOVERLAPPED overlapped) {
    const std::shared_ptr<PipeEnd> end = Find(handle);
    if (!end)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (overlapped)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if ((end->rights & (write ? GENERIC_WRITE : GENERIC_READ)) == 0)
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    const std::shared_ptr<Stream> stream = end->Current();
    if (!stream)
        return Fail(ERROR_PIPE_LISTENING, FALSE);
    const size_t bytes = std::min(count, limit);
    size_t done = 0;
    const DWORD error =
        write ? stream->Write(buffer, bytes, &done) : stream->Read(buffer, bytes, &done);
    if (error != ERROR_SUCCESS)
        return Fail(error, FALSE);
    // A read cut short on purpose leaves no stale bytes behind what it read.
    if (!write && limit < count)
        std::memset(static_cast<uint8_t *>(buffer) + done, 0, count - done);
    if (moved)
        *moved = static_cast<DWORD>(done);
    return TRUE;
}

} // namespace tobjplat::pipes

using tobjplat::Fail;
using tobjplat::fault::Fn;
namespace pipes = tobjplat::pipes;

HANDLE WINAPI CreateNamedPipeA(LPCSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode,
                               DWORD nMaxInstances, DWORD nOutBufferSize, DWORD nInBufferSize,
                               DWORD nDefaultTimeOut, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    (void)nOutBufferSize;
    (void)nInBufferSize;
    (void)lpSecurityAttributes;
    if (!tobjplat::fault::Enter(Fn::CreateNamedPipeA))
        return INVALID_HANDLE_VALUE;
    HANDLE made = INVALID_HANDLE_VALUE;
    if (const DWORD error = pipes::MakeServerEnd(lpName, dwOpenMode, dwPipeMode, nMaxInstances,
                                                 nDefaultTimeOut, &made);
        error != ERROR_SUCCESS)
        return Fail(error, INVALID_HANDLE_VALUE);
    return made;
}

BOOL WINAPI ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped) {
    if (!tobjplat::fault::Enter(Fn::ConnectNamedPipe))
        return FALSE;
    if (lpOverlapped)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const auto end = pipes::Find(hNamedPipe);
    if (!end || !end->instance)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    const DWORD error = pipes::AwaitClient(*end->instance);
    return error == ERROR_SUCCESS ? TRUE : Fail(error, FALSE);
}

BOOL WINAPI DisconnectNamedPipe(HANDLE hNamedPipe) {
    if (!tobjplat::fault::Enter(Fn::DisconnectNamedPipe))
        return FALSE;
    const auto end = pipes::Find(hNamedPipe);
    if (!end || !end->instance)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    const DWORD error = pipes::DropClient(*end->instance);
    return error == ERROR_SUCCESS ? TRUE : Fail(error, FALSE);
}

BOOL WINAPI WaitNamedPipeA(LPCSTR lpNamedPipeName, DWORD nTimeOut) {
    if (!tobjplat::fault::Enter(Fn::WaitNamedPipeA))
        return FALSE;
    const DWORD error = pipes::Wait(lpNamedPipeName, nTimeOut);
    return error == ERROR_SUCCESS ? TRUE : Fail(error, FALSE);
}

BOOL WINAPI PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize,
                          LPDWORD lpBytesRead, LPDWORD lpTotalBytesAvail,
                          LPDWORD lpBytesLeftThisMessage) {
    if (!tobjplat::fault::Enter(Fn::PeekNamedPipe))
        return FALSE;
    const auto end = pipes::Find(hNamedPipe);
    if (!end)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    const std::shared_ptr<pipes::Stream> stream = end->Current();
    if (!stream)
        return Fail(ERROR_PIPE_LISTENING, FALSE);
    size_t copied = 0;
    size_t available = 0;
    if (const DWORD error = stream->Peek(lpBuffer, nBufferSize, &copied, &available);
        error != ERROR_SUCCESS)
        return Fail(error, FALSE);
    if (lpBytesRead)
        *lpBytesRead = static_cast<DWORD>(copied);
    if (lpTotalBytesAvail)
        *lpTotalBytesAvail = static_cast<DWORD>(available);
    if (lpBytesLeftThisMessage)
        *lpBytesLeftThisMessage = 0;
    return TRUE;
}
