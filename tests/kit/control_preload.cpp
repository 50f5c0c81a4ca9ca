// The platform's fault switch armed inside a program that a test runs: this
// library, put in front by LD_PRELOAD, reads TOBJ_TEST_FAULT="FN NTH ERROR"
// before the program's main and makes call NTH of function FN and every later
// one fail with ERROR. FN is the number of a tobjplat::fault::Fn, which the test
// takes from the enum (FaultSpec in fault_preload.h).
#include <cstdio>
#include <cstdlib>

#include "testing/fault.h"

namespace {

using tobjplat::fault::Fn;

__attribute__((constructor)) void ArmFromEnvironment() {
    const char *setting = std::getenv("TOBJ_TEST_FAULT");
    if (setting == nullptr)
        return;
    int fn = -1;
    unsigned nth = 0;
    unsigned long error = 0;
    if (std::sscanf(setting, "%d %u %lu", &fn, &nth, &error) != 3 || fn < 0 ||
        fn >= static_cast<int>(Fn::kCount) || nth == 0) {
        std::fprintf(stderr, "fault_preload: TOBJ_TEST_FAULT=\"%s\" is not \"FN NTH ERROR\"\n", setting);
        std::exit(125);
    }
    tobjplat::fault::FailCall(static_cast<Fn>(fn), nth, static_cast<DWORD>(error),
                              tobjplat::fault::Mode::FromThenOn);
}

} // namespace
