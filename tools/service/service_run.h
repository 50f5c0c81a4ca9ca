// What a service program does around its serving: the word of readiness to
// whoever started it, and the signals that end it.
#pragma once

#include <string>

namespace tobjservice {

// "ready WORDS" once the service serves: to the starter's descriptor
// (--ready-fd, closed after), or on standard output when it runs without one.
void TellReady(int ready_fd, const std::string &words);
// "error WHY" to the starter's descriptor, when there is one.
void TellError(int ready_fd, const std::string &why);

// SIGTERM and SIGINT as a descriptor to poll or read, blocked in the calling
// thread and in the threads it starts afterwards; SIGPIPE ignored. -1 when it
// can't be had.
int StopSignals();

} // namespace tobjservice
