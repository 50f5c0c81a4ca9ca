// tobj read, tobj write: the bytes of a link through its own handle, checked
// against the image file behind it; short counts at the partition's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tobjplat/win32/dosdev.h"
#include "tool_test.h"

namespace tooltest {
namespace {

using Bytes = std::vector<uint8_t>;

// Byte 65536 of the image. Tests add it to an offset within the partition to find the same byte in
// the file.
constexpr uint64_t kStart = 128 * 512; // the first logical drive
// 32768 bytes, the end that the short read and short write messages name.
constexpr uint64_t kLength = 64 * 512;

// Gives each test a disk whose first logical drive holds a known pattern and is reached as DbData.
// The tool reads or writes through that name while the test looks at the image file directly, so
// an error in the tool's offsets cannot hide behind a matching error in the check.
class DeviceCommands : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (HasFatalFailure())
            return;
        kit::Image image(512, 0);
        image.Standard({{6, 64}, {6, 64}}, 64, 64);
        // i * 31 alone repeats every 256 bytes and would make all sectors alike. Adding the sector
        // number sets them apart: sector 0 starts with 0, sector 1 with 1, so a read from the
        // wrong sector shows.
        for (size_t i = 0; i < kLength; ++i)
            image.bytes()[kStart + i] = static_cast<uint8_t>(i * 31 + i / 512);
        AddWithTool(image, "disk.img");
        ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "DbData", "\\Device\\Harddisk0\\Partition1"));
    }

    // Reads the file afresh at each call, so a copy taken before a write can be compared with one
    // taken after it.
    Bytes Image() const { return kit::ReadFile(ImagePath("disk.img")); }

    // The range must lie within the image; nothing here checks it.
    Bytes ImageRange(uint64_t offset, uint64_t length) const {
        const Bytes all = Image();
        return Bytes(all.begin() + static_cast<ptrdiff_t>(offset),
                     all.begin() + static_cast<ptrdiff_t>(offset + length));
    }
};

Bytes Out(const ToolRun &run) { return Bytes(run.out.begin(), run.out.end()); }

TEST_F(DeviceCommands, ReadGivesExactlyThePartitionsBytes) {
    // Ranges in bytes that need not fit sectors: 700+1000 starts inside sector 1 and ends inside
    // sector 3, and 32767+1 is the partition's last byte. Without a length the read runs to the
    // end, 2768 bytes from 30000. K and k both count 1024.
    const struct {
        std::vector<std::string> range;
        uint64_t offset, length;
    } cases[] = {
        {{}, 0, kLength},
        {{"--offset", "700", "--length", "1000"}, 700, 1000},
        {{"--offset", "512", "--length", "512"}, 512, 512},
        {{"--offset", "32767", "--length", "1"}, 32767, 1},
        {{"--offset", "30000"}, 30000, kLength - 30000},
        {{"--length", "0"}, 0, 0},
        {{"--offset", "4K", "--length", "1k"}, 4096, 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        // The link was defined as DbData; the other case here shows that names are found
        // regardless of case.
        std::vector<std::string> args = {"read", "dbdata"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const ToolRun run = Tobj(args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(Out(run) == ImageRange(kStart + c.offset, c.length));
    }
}

TEST_F(DeviceCommands, AReadPastThePartitionsEndIsShortAndSaysSo) {
    // The range would end at 33000, 232 bytes past the end, so 768 of the 1000 bytes can be given.
    const ToolRun run = Tobj({"read", "DbData", "--offset", "32000", "--length", "1000"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(Out(run) == ImageRange(kStart + 32000, kLength - 32000))
        << "the bytes up to the end are given";
    EXPECT_NE(run.err.find("short read: 768 of 1000 bytes, DbData ends at byte 32768"),
              std::string::npos)
        << run.err;
    // A read that starts behind the end has no bytes to give and fails too.
    const ToolRun beyond = Tobj({"read", "DbData", "--offset", "40000", "--length", "1"});
    EXPECT_EQ(beyond.code, 1);
    EXPECT_EQ(beyond.out, "");
}

TEST_F(DeviceCommands, WriteChangesOnlyTheGivenBytesOfThePartition) {
    const Bytes before = Image();
    // Bytes 1000 to 2299: the tail of sector 1, sectors 2 and 3 whole, and the head of sector 4.
    const std::string data(1300, 'w');
    const ToolRun run = TobjWithInput({"write", "DbData", "--offset", "1000"}, data);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "wrote 1300 bytes to DbData at byte 1000\n");
    Bytes expected = before;
    std::fill(expected.begin() + static_cast<ptrdiff_t>(kStart + 1000),
              expected.begin() + static_cast<ptrdiff_t>(kStart + 2300), 'w');
    EXPECT_TRUE(Image() == expected) << "the partial sectors at both edges keep their other bytes";
}

TEST_F(DeviceCommands, AWritePastThePartitionsEndIsShortAndSaysSo) {
    const Bytes before = Image();
    // 16 bytes at 32760 would reach 32776, so only "01234567" fits before the end at 32768.
    const ToolRun run = TobjWithInput({"write", "DbData", "--offset", "32760"}, "0123456789ABCDEF");
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("short write: 8 bytes written, DbData ends at byte 32768; the rest "
                           "of the input is not written"),
              std::string::npos)
        << run.err;
    Bytes expected = before;
    for (int i = 0; i < 8; ++i)
        expected[kStart + 32760 + static_cast<size_t>(i)] = static_cast<uint8_t>('0' + i);
    EXPECT_TRUE(Image() == expected) << "the next EBR behind the partition is untouched";
}

// Inputs of more than one chunk (1 MiB), starting inside a sector: each chunk's
// edges meet the one before it, and the last one is cut at the disk's end.
TEST_F(DeviceCommands, WritesOfManyChunksLandWholeAndStopAtTheEnd) {
    // 3072000 bytes, all 0xA5 and so without a partition table; the writes go to the disk's own
    // name.
    kit::Image big(512, 6000);
    std::fill(big.bytes().begin(), big.bytes().end(), 0xA5);
    const std::string disk = AddWithTool(big, "big.img");
    const std::string path = ImagePath("big.img");
    const uint64_t offset = 100;
    const uint64_t room = 6000 * 512 - offset;
    // From byte 100 there is room for 3071900 bytes. The first size, 2097929, fits; the second,
    // 3145728, is cut.
    for (const size_t size : {size_t{(2u << 20) + 777}, size_t{3u << 20}}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        // 251 divides neither the sector nor the chunk size, so a chunk that lands in the wrong
        // place does not match by chance. Adding the size makes the second round's bytes differ
        // from the first's.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i + size) % 251);
        // Taken anew in each round, as the second write goes over what the first one left.
        Bytes expected = kit::ReadFile(path);
        const ToolRun run = TobjWithInput({"write", disk, "--offset", std::to_string(offset)}, data);
        const uint64_t written = std::min<uint64_t>(size, room);
        if (size <= room) {
            EXPECT_EQ(run.code, 0) << run.err;
        } else {
            EXPECT_EQ(run.code, 1);
            EXPECT_NE(run.err.find("short write: " + std::to_string(room) + " bytes written"),
                      std::string::npos)
                << run.err;
        }
        // Only the part that fits is copied; the whole input would run past the end of expected in
        // the second round.
        std::copy(data.begin(), data.begin() + static_cast<ptrdiff_t>(written),
                  expected.begin() + offset);
        EXPECT_TRUE(kit::ReadFile(path) == expected);
    }
}

TEST_F(DeviceCommands, ANameThatReachesNoDiskIsRefused) {
    // This name exists, but its target is no disk. The tool must answer as it does for a name that
    // is missing.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Floppy", "\\Device\\Floppy0"));
    for (const char *name : {"Missing", "Floppy"}) {
        const ToolRun run = Tobj({"read", name});
        EXPECT_EQ(run.code, 1) << name;
        EXPECT_NE(run.err.find("no such DOS device name"), std::string::npos) << run.err;
        const ToolRun write = TobjWithInput({"write", name}, "x");
        EXPECT_EQ(write.code, 1) << name;
    }
}

} // namespace
} // namespace tooltest
