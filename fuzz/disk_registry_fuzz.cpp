// Fuzzer of the disk registry value codec: whatever decodes must encode to the
// very bytes it came from, and a registry grown by a disk and a partition must
// decode again to what was encoded.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/disk_registry.h"

using namespace tobjplat::diskreg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> value(data, data + size);
    Registry registry;
    if (Decode(value, &registry).error != ERROR_SUCCESS)
        return 0;
    if (Encode(registry) != value)
        std::abort();
    if (!registry.disks.empty())
        registry.disks.front().partitions.push_back(NewPartition(4096, 512, 2));
    registry.disks.push_back(Disk{0x1234, 0, {NewPartition(512, 1024, 1)}});
    const std::vector<uint8_t> grown = Encode(registry);
    Registry again;
    if (Decode(grown, &again).error != ERROR_SUCCESS || Encode(again) != grown ||
        again.disks.size() != registry.disks.size())
        std::abort();
    return 0;
}
