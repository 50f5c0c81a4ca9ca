// The live handles of one kind of object (disks, pipe ends): a handle is the
// object's address while it is open. Lookups share the object, so it stays
// alive while a call uses it even if another thread closes the handle.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "tobjplat/win32/base.h"

namespace tobjplat {

template <typename Object> class HandleTable {
public:
    HANDLE Add(std::shared_ptr<Object> object) {
        std::lock_guard<std::mutex> hold(lock_);
        HANDLE handle = object.get();
        live_.emplace(handle, std::move(object));
        return handle;
    }
    // Null when `handle` is not open.
    std::shared_ptr<Object> Find(HANDLE handle) {
        std::lock_guard<std::mutex> hold(lock_);
        const auto found = live_.find(handle);
        return found == live_.end() ? nullptr : found->second;
    }
    // Closes `handle`: gives its object, or null when it is not open.
    std::shared_ptr<Object> Take(HANDLE handle) {
        std::lock_guard<std::mutex> hold(lock_);
        const auto found = live_.find(handle);
        if (found == live_.end())
            return nullptr;
        std::shared_ptr<Object> taken = std::move(found->second);
        live_.erase(found);
        return taken;
    }

private:
    std::mutex lock_;
    std::unordered_map<HANDLE, std::shared_ptr<Object>> live_;
};

} // namespace tobjplat
