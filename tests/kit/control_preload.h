// What a test puts in front of a program it runs so that the platform's test
// switch is set inside it (control_preload.cpp): an `env` command line that
// preloads the control library with its setting.
#pragma once

#include <string>
#include <vector>

#include "testing/fault.h"

#ifndef TOBJ_CONTROL_PRELOAD_PATH
#error "TOBJ_CONTROL_PRELOAD_PATH: the control preload library of this build"
#endif

namespace kit {

// `env` with the control library preloaded and `settings` in the environment.
inline std::vector<std::string> ControlWrapper(std::vector<std::string> settings) {
    std::vector<std::string> argv = {"env", std::string("LD_PRELOAD=") + TOBJ_CONTROL_PRELOAD_PATH,
                                     // A sanitizer build wants its runtime first; this
                                     // library comes before it.
                                     "ASAN_OPTIONS=verify_asan_link_order=0"};
    argv.insert(argv.end(), settings.begin(), settings.end());
    return argv;
}

// Call `nth` of `fn` and every later one fail with `error`.
inline std::vector<std::string> FaultWrapper(tobjplat::fault::Fn fn, unsigned nth, DWORD error) {
    return ControlWrapper({"TOBJ_TEST_FAULT=" + std::to_string(static_cast<int>(fn)) + " " +
                           std::to_string(nth) + " " + std::to_string(error)});
}

// A writer outside the package that changes the disk image `image` by `steps`
// right after the program's first stamp (the steps' form: control_preload.cpp).
inline std::vector<std::string> AfterStampWrapper(const std::string &image,
                                                  const std::string &steps) {
    return ControlWrapper({"TOBJ_TEST_IMAGE=" + image, "TOBJ_TEST_AFTER_STAMP=" + steps});
}

} // namespace kit
