// Test-only fault switch: one small record per Win32 call of the layer.
#include <atomic>
#include <mutex>

#include "base/fault_gate.h"
#include "testing/fault.h"

namespace tobjplat::fault {
namespace {

enum class Kind { None, Error, Short };

struct Record {
    std::atomic<unsigned> calls{0}; // calls since the last Clear(), numbered from 1
    unsigned fired = 0;
    Kind kind = Kind::None;
    unsigned nth = 0;
    Mode mode = Mode::Once;
    DWORD value = 0; // the error code, or the byte limit of a short transfer
};

struct Switch {
    std::mutex lock;
    // Records with a fault armed. While there are none, a call is only
    // counted, without the lock: the layer's calls come by the hundred
    // thousand in one regeneration.
    std::atomic<unsigned> armed{0};
    Record records[static_cast<int>(Fn::kCount)];
};

Switch &TheSwitch() {
    static Switch s;
    return s;
}

Record &RecordOf(Switch &s, Fn fn) { return s.records[static_cast<int>(fn)]; }

void Arm(Fn fn, unsigned nth, Kind kind, DWORD value, Mode mode) {
    Switch &s = TheSwitch();
    std::lock_guard<std::mutex> hold(s.lock);
    Record &r = RecordOf(s, fn);
    if (r.kind == Kind::None)
        s.armed.fetch_add(1);
    r.kind = kind;
    r.nth = nth;
    r.mode = mode;
    r.value = value;
}

} // namespace

void FailCall(Fn fn, unsigned nth, DWORD error, Mode mode) {
    Arm(fn, nth, Kind::Error, error, mode);
}

void ShortTransfer(Fn fn, unsigned nth, DWORD bytes, Mode mode) {
    Arm(fn, nth, Kind::Short, bytes, mode);
}

unsigned Calls(Fn fn) {
    Switch &s = TheSwitch();
    std::lock_guard<std::mutex> hold(s.lock);
    return RecordOf(s, fn).calls.load();
}

unsigned Fired(Fn fn) {
    Switch &s = TheSwitch();
    std::lock_guard<std::mutex> hold(s.lock);
    return RecordOf(s, fn).fired;
}

void Clear() {
    Switch &s = TheSwitch();
    std::lock_guard<std::mutex> hold(s.lock);
    for (Record &r : s.records) {
        r.calls.store(0);
        r.fired = 0;
        r.kind = Kind::None;
        r.nth = 0;
        r.mode = Mode::Once;
        r.value = 0;
    }
    s.armed.store(0);
}

bool Enter(Fn fn, DWORD *limit) {
    Switch &s = TheSwitch();
    if (s.armed.load() == 0) {
        RecordOf(s, fn).calls.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    DWORD error = ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        Record &r = RecordOf(s, fn);
        const unsigned call = ++r.calls;
        const bool due =
            r.kind != Kind::None && (call == r.nth || (r.mode == Mode::FromThenOn && call > r.nth));
        if (!due)
            return true;
        if (r.kind == Kind::Short) {
            // A call that moves no bytes has nothing to cut short.
            if (limit == nullptr)
                return true;
            ++r.fired;
            *limit = r.value;
            return true;
        }
        ++r.fired;
        error = r.value;
    }
    SetLastError(error);
    return false;
}

} // namespace tobjplat::fault
