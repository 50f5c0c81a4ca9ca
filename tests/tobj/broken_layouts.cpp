#include "broken_layouts.h"

namespace tooltest {

kit::Image XintExtended() {
    kit::Image image(512, 0);
    image.Standard({{}}, 2048, 2048, 0x0F);
    return image;
}

kit::Image PrimaryFatBeside() {
    kit::Image image(512, 8192);
    image.Standard({{}});
    image.SetEntry(0, 1, kit::TableEntry{0, 0x06, 6144, 2048});
    return image;
}

kit::Image OnlyPrimary() {
    kit::Image image(512, 8192);
    image.SetEntry(0, 0, kit::TableEntry{0, 0x83, 2048, 4096});
    return image;
}

kit::Image LinuxExtended() {
    kit::Image image(512, 0);
    image.Standard({{}}, 2048, 2048, 0x85);
    return image;
}

kit::Image SecondExtended() {
    kit::Image image(512, 16384);
    image.Standard({{}});
    image.SetEntry(0, 2, kit::TableEntry{0, 0x05, 8192, 4096});
    image.SetEntry(8192, 0, kit::TableEntry{0, 0x06, 2048, 2048});
    return image;
}

kit::Image LinuxExtendedLink() {
    kit::Image image(512, 0);
    const auto placed = image.Standard({{}, {}, {}});
    kit::TableEntry link = image.GetEntry(placed[1].ebr, 1);
    link.type = 0x85;
    image.SetEntry(placed[1].ebr, 1, link);
    return image;
}

kit::Image LoopingChain() {
    kit::Image image(512, 0);
    const auto placed = image.Standard({{}, {}});
    image.SetEntry(placed[1].ebr, 1, kit::TableEntry{0, 0x05, 0, 4096});
    return image;
}

kit::Image LinkOutsideExtended() {
    kit::Image image(512, 16384);
    const auto placed = image.Standard({{}, {}});
    image.SetEntry(placed[0].ebr, 1, kit::TableEntry{0, 0x05, 12288, 2048});
    return image;
}

} // namespace tooltest
