#include <cstdio>

#include "tobj/output/disk_text.h"
#include "tobj/output/json_stream.h"
#include "tobj/output/output.h"

namespace tobj {

void WriteDiskJson(JsonStream &out, const DISKINFO &disk) {
    out.BeginObject()
        .Key("disk").Value(disk.pszDiskName)
        .Key("disk_number").Value(int64_t{disk.nDiskNumber})
        .Key("signature").Value(uint64_t{disk.dwSignature})
        .Key("renumber").Value(disk.bRenumber != 0)
        .Key("slots").BeginArray();
    for (DWORD i = 0; i < disk.nSlots; ++i) {
        const PARTINFO &s = disk.pSlots[i];
        out.BeginObject()
            .Key("slot").Value(uint64_t{i})
            .Key("eligible").Value(s.bValid != 0)
            .Key("linked").Value(s.bLinked != 0)
            .Key("link_name").Value(CodePoints(LinkNameOf(s)))
            .Key("partition_number").Value(uint64_t{s.PartitionNumber})
            .Key("starting_offset").Value(int64_t{s.StartingOffset.QuadPart})
            .Key("hidden_sectors").Value(uint64_t{s.HiddenSectors})
            .Key("length").Value(int64_t{s.PartitionLength.QuadPart})
            .Key("device_path").Value(s.szDevicePath)
            .EndObject();
    }
    out.EndArray().EndObject();
}

void PrintJson(const Json &json) {
    // Text from disks is mapped to code points before it gets here; should any
    // other text not be UTF-8, it is replaced rather than end the program.
    std::printf("%s\n", json.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

} // namespace tobj
