// The program runner of the tools (testbed/process.h) under the kit's names.
#pragma once

#include "testbed/process.h"
#include "kit/temp_file.h"

namespace kit {

using testbed::BackgroundProgram;
using testbed::EndProcessOfPidFile;
using testbed::IsLive;
using testbed::kProgramTimeLimit;
using testbed::ProgramRun;
using testbed::RunProgram;

} // namespace kit
