// A fresh node for a test or a benchmark, without GoogleTest: a new machine root
// in the folder for temporary files, TOBJ_MACHINE pointing at it, the node made,
// and the running program linked into <root>/bin so that the library's log of
// the program lands in <root>/bin/<program>.log.
#pragma once

#include <string>

#include "hostcluster/temp_file.h"

namespace kit {

// $TMPDIR, or /tmp when it is unset or empty.
using hostcluster::TempFolder;

// The real path of the running executable ("" when it can't be read).
std::string RunningExecutable();

// Makes the node in a new folder <TempFolder()>/<stem>-XXXXXX. *root is the folder
// once it exists, also when a later step fails (so the caller can keep or remove
// it); false with *why set when a step fails.
bool MakeNode(const std::string &stem, std::string *root, std::string *why);

} // namespace kit
