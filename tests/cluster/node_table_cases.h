// The node table build's failing steps on the scripted cluster manager, each
// with the status, the message printed and the ordinals called: one table for
// the Linux tests and the Wine run. Each case changes a script on which every
// step passes (nodetest::GoodScript) with nodes numbered 10, 20 and 30, 20 the
// local one. Standard C++ only, so that the Windows build compiles it too.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "scripted_cm.h"

namespace nodetest {

// Every ordinal of a build that gets as far as the node names, in order.
inline std::vector<DWORD> FullCalls(size_t names) {
    std::vector<DWORD> calls = {1, 2, 3, 4, 7, 9};
    calls.insert(calls.end(), names, 8);
    calls.push_back(5);
    return calls;
}

struct FailingStep {
    const char *what;
    void (*change)(SCRIPTED_CM *);
    DWORD status;
    std::string out;
    std::vector<DWORD> calls;
};

inline std::vector<FailingStep> FailingSteps() {
    std::vector<FailingStep> steps = {
        {"version query fails", [](SCRIPTED_CM *s) { s->versionResult = 0; }, 14, "", {1}},
        {"version 3", [](SCRIPTED_CM *s) { s->versionReply = 3; }, 4, "", {1}},
        {"no context size", [](SCRIPTED_CM *s) { s->contextSize = 0; }, 5,
         "Error getting context size(CMGetDataTypeSize\n", {1, 2}},
        {"attribute -1", [](SCRIPTED_CM *s) { s->maxNodes = -1; }, 6,
         "Error getting max nodes attribute(CMGetAttributeValue)\n", {1, 2, 3}},
        {"attribute -7, no count of nodes", [](SCRIPTED_CM *s) { s->maxNodes = -7; }, 6,
         "Error getting max nodes attribute(CMGetAttributeValue)\n", {1, 2, 3}},
        {"context set-up 0", [](SCRIPTED_CM *s) { s->initResult = 0; }, 8,
         "Error in CMInitContext\n", {1, 2, 3, 4}},
        {"context set-up 2", [](SCRIPTED_CM *s) { s->initResult = 2; }, 8,
         "Error in CMInitContext\n", {1, 2, 3, 4}},
        {"local node", [](SCRIPTED_CM *s) { s->nodeNumResult = 0; }, 11, "Error in CMGetNodeNum \n",
         {1, 2, 3, 4, 7, 5}},
        {"node list 3",
         [](SCRIPTED_CM *s) {
             s->nodeListResult = 3;
             s->listError = CMERRINFO{4, "CMGetPgrpList", "here", "no quorum", 1460};
         },
         12,
         "Error in CMGetNodeList status = (3)\n"
         "cat(4), osCode(1460), op(CMGetPgrpList), loc(here) other (no quorum)\n",
         {1, 2, 3, 4, 7, 9, 5}},
        {"node list -2",
         [](SCRIPTED_CM *s) {
             s->nodeListResult = -2;
             s->listError = CMERRINFO{3, "CMGetPgrpList", "wine", "no members", 87};
         },
         12,
         "Error in CMGetNodeList status = (-2)\n"
         "cat(3), osCode(87), op(CMGetPgrpList), loc(wine) other (no members)\n",
         {1, 2, 3, 4, 7, 9, 5}},
        {"node list with texts that fill their fields",
         [](SCRIPTED_CM *s) {
             s->nodeListResult = 0;
             std::memset(&s->listError, 'x', sizeof s->listError);
             s->listError.cat = 1;
             s->listError.osCode = 2;
         },
         12,
         "Error in CMGetNodeList status = (0)\ncat(1), osCode(2), op(" + std::string(33, 'x') +
             "), loc(" + std::string(13, 'x') + ") other (" + std::string(162, 'x') + ")\n",
         {1, 2, 3, 4, 7, 9, 5}},
        {"a count beyond the list's room",
         [](SCRIPTED_CM *s) {
             s->maxNodes = 2;
             s->nodeCount = 3;
         },
         12,
         "Error in CMGetNodeList status = (1)\ncat(0), osCode(0), op(), loc() other ()\n",
         {1, 2, 3, 4, 7, 9, 5}},
        {"third node's name", [](SCRIPTED_CM *s) { s->nameResult[2] = 0; }, 10,
         "Error in CMGetNodeName for node 30\n", FullCalls(3)},
        {"first node's name 2", [](SCRIPTED_CM *s) { s->nameResult[0] = 2; }, 10,
         "Error in CMGetNodeName for node 10\n", FullCalls(1)},
    };
    // 0x40000001 entries of 4 bytes pass what 32 bits can count: no list is
    // made of a size cut to 4 bytes.
    if (sizeof(void *) == 4)
        steps.push_back({"a node list beyond the address space",
                         [](SCRIPTED_CM *s) { s->maxNodes = 0x40000001; }, 7,
                         "Error getting memory for active node list \n", {1, 2, 3}});
    return steps;
}

} // namespace nodetest
