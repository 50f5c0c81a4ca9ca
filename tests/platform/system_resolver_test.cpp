// The system resolver step of the platform's name lookup. Apart from the
// Windows Sockets tests: it needs the C library's resolver constants, whose
// headers clash with the Windows Sockets declarations.
#include <gtest/gtest.h>
#include <netdb.h>

#include "sockets/system_resolver.h"

namespace {

TEST(SystemResolver, ResultCodesMapAsWindowsSocketsTellsThem) {
    using tobjplat::resolver::Outcome;
    using tobjplat::resolver::OutcomeOf;
    const struct {
        int eai;
        Outcome outcome;
    } cases[] = {{0, Outcome::Found},           {EAI_NONAME, Outcome::NotFound},
                 {EAI_AGAIN, Outcome::TryAgain}, {EAI_NODATA, Outcome::NoData},
                 {EAI_ADDRFAMILY, Outcome::NoData}, {EAI_MEMORY, Outcome::NoMemory},
                 {EAI_FAIL, Outcome::NoRecovery}, {EAI_SERVICE, Outcome::NoRecovery}};
    for (const auto &c : cases)
        EXPECT_EQ(OutcomeOf(c.eai), c.outcome) << c.eai;
}

} // namespace
