#include <cstdio>

#include "disk_text.h"
#include "output.h"

namespace tobj {

Json DiskJson(const DISKINFO &disk) {
    Json slots = Json::array();
    for (DWORD i = 0; i < disk.nSlots; ++i) {
        const PARTINFO &s = disk.pSlots[i];
        slots.push_back(Json{{"slot", i},
                             {"eligible", s.bValid != 0},
                             {"linked", s.bLinked != 0},
                             {"link_name", CodePoints(LinkNameOf(s))},
                             {"partition_number", s.PartitionNumber},
                             {"starting_offset", s.StartingOffset.QuadPart},
                             {"hidden_sectors", s.HiddenSectors},
                             {"length", s.PartitionLength.QuadPart},
                             {"device_path", s.szDevicePath}});
    }
    return Json{{"disk", disk.pszDiskName},
                {"disk_number", disk.nDiskNumber},
                {"signature", disk.dwSignature},
                {"renumber", disk.bRenumber != 0},
                {"slots", slots}};
}

void PrintJson(const Json &json) {
    // Text from disks is mapped to code points before it gets here; should any
    // other text not be UTF-8, it is replaced rather than end the program.
    std::printf("%s\n", json.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

} // namespace tobj
