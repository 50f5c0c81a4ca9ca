// QueryDosDeviceA and DefineDosDeviceA over the node's DOS device table.
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/fault_gate.h"
#include "node/machine_db.h"
#include "tobjplat/win32/dosdev.h"

namespace {

using tobjplat::Fail;
using tobjplat::fault::Fn;

// Stores the strings that `each` visits as a name list; the characters
// stored, or 0 (with ERROR_INSUFFICIENT_BUFFER) when they do not fit. The
// strings are visited twice, to measure and to copy, and never copied aside:
// a caller that grows its buffer step by step asks for a node's whole list
// again and again.
template <typename Each> DWORD StoreNameList(Each each, LPSTR out, DWORD capacity) {
    size_t needed = 1;
    each([&](const std::string &item) { needed += item.size() + 1; });
    if (out == nullptr || needed > capacity)
        return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
    each([&](const std::string &item) {
        std::memcpy(out, item.c_str(), item.size() + 1);
        out += item.size() + 1;
    });
    *out = '\0';
    return static_cast<DWORD>(needed);
}

constexpr DWORD kPush = DDD_RAW_TARGET_PATH;
constexpr DWORD kRemoveExact =
    DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE;

} // namespace

DWORD WINAPI QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
    if (!tobjplat::fault::Enter(Fn::QueryDosDeviceA))
        return 0;
    tobjplat::db::Connection c;
    if (const DWORD error = tobjplat::db::OpenNode(&c); error != ERROR_SUCCESS)
        return Fail(error, DWORD{0});
    tobjplat::db::DosCache &table = c.dos();
    if (const DWORD error = table.Refresh(c); error != ERROR_SUCCESS)
        return Fail(error, DWORD{0});
    if (lpDeviceName == nullptr)
        return StoreNameList([&](auto store) { table.ForEachName(store); }, lpTargetPath, ucchMax);
    const std::vector<std::string> *targets = table.TargetsOf(lpDeviceName);
    if (targets == nullptr)
        return Fail(ERROR_FILE_NOT_FOUND, DWORD{0});
    return StoreNameList(
        [&](auto store) {
            for (const std::string &target : *targets)
                store(target);
        },
        lpTargetPath, ucchMax);
}

BOOL WINAPI DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName, LPCSTR lpTargetPath) {
    if (!tobjplat::fault::Enter(Fn::DefineDosDeviceA))
        return FALSE;
    if ((dwFlags != kPush && dwFlags != kRemoveExact) || lpDeviceName == nullptr ||
        *lpDeviceName == '\0' || lpTargetPath == nullptr || *lpTargetPath == '\0')
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const bool push = dwFlags == kPush;
    // A mapping that is not there can't be removed: the current snapshot tells
    // so without taking the node's write lock.
    if (!push) {
        tobjplat::db::Connection c;
        if (const DWORD error = tobjplat::db::OpenNode(&c); error != ERROR_SUCCESS)
            return Fail(error, FALSE);
        tobjplat::db::DosCache &table = c.dos();
        if (table.Refresh(c) == ERROR_SUCCESS && !table.HasMapping(lpDeviceName, lpTargetPath))
            return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    }
    const DWORD result = tobjplat::db::ChangeNode([&](tobjplat::db::Connection &c) {
        const DWORD error = push ? tobjplat::db::PushTarget(c, lpDeviceName, lpTargetPath)
                                 : tobjplat::db::RemoveTarget(c, lpDeviceName, lpTargetPath);
        if (error == ERROR_SUCCESS)
            c.dos().Stage(push ? tobjplat::db::DosCache::Kind::Push
                               : tobjplat::db::DosCache::Kind::Remove,
                          lpDeviceName, lpTargetPath);
        return error;
    });
    if (result != ERROR_SUCCESS)
        return Fail(result, FALSE);
    return TRUE;
}
