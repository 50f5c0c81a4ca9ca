// The program runner of the tools (hostcluster/process.h) under the kit's names.
#pragma once

#include "hostcluster/process.h"
#include "kit/temp_file.h"

namespace kit {

using hostcluster::BackgroundProgram;
using hostcluster::EndProcessOfPidFile;
using hostcluster::IsLive;
using hostcluster::kProgramTimeLimit;
using hostcluster::ProgramRun;
using hostcluster::RunProgram;

} // namespace kit
