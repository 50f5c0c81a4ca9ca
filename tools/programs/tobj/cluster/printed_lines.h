// What a call of the library prints on standard output, caught instead of shown:
// the cluster node table's build prints its messages there, and the tool's own
// output (JSON among it) must stay whole.
#pragma once

#include <string>
#include <vector>

namespace tobj {

class PrintedLines {
public:
    // From here on standard output goes to a temporary file (when one can be
    // made; otherwise it stays where it is, and Lines() gives nothing).
    PrintedLines();
    ~PrintedLines(); // puts standard output back if Lines() was not called
    PrintedLines(const PrintedLines &) = delete;
    PrintedLines &operator=(const PrintedLines &) = delete;

    // Puts standard output back and gives the lines printed meanwhile, without
    // their line ends.
    std::vector<std::string> Lines();

private:
    void Restore();

    int saved_ = -1; // the real standard output, while caught
    int file_ = -1;  // the temporary file (already unlinked)
};

} // namespace tobj
