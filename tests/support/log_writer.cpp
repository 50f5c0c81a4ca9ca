// A program that writes each of its arguments as one message of the library's
// diagnostic log, so that the log tests can run it from paths of their choice.
#include "support/log.h"

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        LogMessage("%s\n", argv[i]);
    return 0;
}
