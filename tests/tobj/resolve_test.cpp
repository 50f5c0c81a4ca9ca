// tobj resolve: a link made by tobj name leads to the bytes it names, in the
// backing file of the disk; unknown names and names of no partition are refused.
#include <gtest/gtest.h>

#include <windows.h>

#include "diskimage/image.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Json = nlohmann::ordered_json;

// The first `count` bytes of the DOS device `name`, read as any program of the
// node reads a link.
std::vector<uint8_t> ReadThroughLink(const std::string &name, DWORD count) {
    const std::string path = "\\\\.\\" + name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
    std::vector<uint8_t> bytes(count);
    DWORD read = 0;
    if (h != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(ReadFile(h, bytes.data(), count, &read, nullptr)) << GetLastError();
        CloseHandle(h);
    }
    bytes.resize(read);
    return bytes;
}

TEST_F(ToolTest, ResolveGivesTheBytesThatTheLinkReads) {
    diskimage::Image image(512, 0);
    const auto placed = image.Standard({{.sectors = 2048}, {.sectors = 4096}});
    // A pattern in each drive, different everywhere, so that a wrong offset shows.
    for (const diskimage::Placed &p : placed)
        for (uint64_t i = 0; i < uint64_t{p.sectors} * 512; ++i)
            image.sector(p.start)[i] = static_cast<uint8_t>((i * 7 + p.start) % 251);
    const std::string disk = AddWithTool(image, "shared.img");
    const ToolRun named = Tobj({"name", disk, "1", "beta"});
    ASSERT_EQ(named.code, 0) << named.err;

    const ToolRun run = Tobj({"resolve", "beta", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Json r = ParseJson(run);
    EXPECT_EQ(r["name"], "beta");
    EXPECT_EQ(r["device_path"], "\\Device\\Harddisk0\\Partition2");
    EXPECT_EQ(r["disk_number"], 0);
    EXPECT_EQ(r["backing"], ImagePath("shared.img"));
    EXPECT_EQ(r["kind"], "file");
    EXPECT_EQ(r["offset"], placed[1].start * 512);
    EXPECT_EQ(r["length"], uint64_t{placed[1].sectors} * 512);
    EXPECT_EQ(r["kernel_device"], "") << "a file has no kernel partition device";

    const std::vector<uint8_t> file = diskimage::ReadFile(ImagePath("shared.img"));
    const uint64_t offset = r["offset"];
    const uint64_t length = r["length"];
    ASSERT_LE(offset + length, file.size());
    const std::vector<uint8_t> through = ReadThroughLink("beta", static_cast<DWORD>(length));
    EXPECT_EQ(through, std::vector<uint8_t>(file.begin() + static_cast<long>(offset),
                                            file.begin() + static_cast<long>(offset + length)));

    const ToolRun text = Tobj({"resolve", "beta"});
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.out, "beta -> \\Device\\Harddisk0\\Partition2\n  file " + ImagePath("shared.img") +
                            ", bytes " + std::to_string(offset) + " to " +
                            std::to_string(offset + length) + " (" + std::to_string(length) +
                            " bytes)\n");
}

TEST_F(ToolTest, ResolveOfAWholeDiskNameAndOfUnknownNames) {
    diskimage::Image image(512, 0);
    image.Standard({{}});
    const std::string disk = AddWithTool(image, "a.img");
    const ToolRun whole = Tobj({"resolve", disk, "--json"});
    ASSERT_EQ(whole.code, 0) << whole.err;
    EXPECT_EQ(ParseJson(whole)["offset"], 0);
    EXPECT_EQ(ParseJson(whole)["length"], image.bytes().size());

    const ToolRun unknown = Tobj({"resolve", "nothing-here"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "tobj: no link named nothing-here on this node (tobj links lists them)\n");
    EXPECT_EQ(Tobj({"resolve"}).code, 2);
}

} // namespace
} // namespace tooltest
