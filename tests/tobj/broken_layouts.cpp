/*
 * Builds small MBR disk images for tests, most of them by letting Standard lay out a regular chain
 * and then adding or replacing single table entries. SetEntry takes the sector of the table first,
 * so 0 is the MBR and placed[n].ebr is an EBR that Standard reported. Standard therefore runs
 * before the entries that depend on it.
 */
#include "broken_layouts.h"

namespace tooltest {

diskimage::Image XintExtended() {
    diskimage::Image image(512, 0);
    image.Standard({{}}, 2048, 2048, 0x0F);
    return image;
}

diskimage::Image PrimaryFatBeside() {
    diskimage::Image image(512, 8192);
    image.Standard({{}});
    image.SetEntry(0, 1, diskimage::TableEntry{0, 0x06, 6144, 2048});
    return image;
}

diskimage::Image OnlyPrimary() {
    diskimage::Image image(512, 8192);
    image.SetEntry(0, 0, diskimage::TableEntry{0, 0x83, 2048, 4096});
    return image;
}

diskimage::Image LinuxExtended() {
    diskimage::Image image(512, 0);
    image.Standard({{}}, 2048, 2048, 0x85);
    return image;
}

diskimage::Image SecondExtended() {
    diskimage::Image image(512, 16384);
    image.Standard({{}});
    image.SetEntry(0, 2, diskimage::TableEntry{0, 0x05, 8192, 4096});
    // This table is at 8192, the start given to the partition above; its drive begins 2048 sectors
    // later, at 10240.
    image.SetEntry(8192, 0, diskimage::TableEntry{0, 0x06, 2048, 2048});
    return image;
}

diskimage::Image LinuxExtendedLink() {
    diskimage::Image image(512, 0);
    const auto placed = image.Standard({{}, {}, {}});
    diskimage::TableEntry link = image.GetEntry(placed[1].ebr, 1);
    link.type = 0x85;
    image.SetEntry(placed[1].ebr, 1, link);
    return image;
}

diskimage::Image LoopingChain() {
    diskimage::Image image(512, 0);
    const auto placed = image.Standard({{}, {}});
    // A link's start counts from the extended partition, so 0 is the first EBR.
    image.SetEntry(placed[1].ebr, 1, diskimage::TableEntry{0, 0x05, 0, 4096});
    return image;
}

diskimage::Image LinkOutsideExtended() {
    diskimage::Image image(512, 16384);
    const auto placed = image.Standard({{}, {}});
    image.SetEntry(placed[0].ebr, 1, diskimage::TableEntry{0, 0x05, 12288, 2048});
    return image;
}

} // namespace tooltest
