// What a test puts in front of a program it runs so that the program meets a
// fault of the platform's switch (fault_preload.cpp): an `env` command line.
#pragma once

#include <string>
#include <vector>

#include "testing/fault.h"

#ifndef TOBJ_FAULT_PRELOAD_PATH
#error "TOBJ_FAULT_PRELOAD_PATH: the fault preload library of this build"
#endif

namespace kit {

// Call `nth` of `fn` and every later one fail with `error`.
inline std::vector<std::string> FaultWrapper(tobjplat::fault::Fn fn, unsigned nth, DWORD error) {
    return {"env", std::string("LD_PRELOAD=") + TOBJ_FAULT_PRELOAD_PATH,
            "TOBJ_TEST_FAULT=" + std::to_string(static_cast<int>(fn)) + " " + std::to_string(nth) +
                " " + std::to_string(error),
            // A sanitizer build wants its runtime first; this library comes before it.
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

} // namespace kit
