// The log reader on hand-written logs: the splits at prefixes, the exact texts
// and the refusal of text that no prefix introduces.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/log_reader.h"
#include "testbed/temp_file.h"

namespace {

// Every test starts with one fresh temporary file and writes its log there through Write(), then
// reads it back with a LogReader on the same path.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(file_.ok()); }
    void Write(const std::string &content) {
        // "wb" empties the file first, so a second Write() in one test replaces the earlier log.
        // Binary mode leaves the line ends as the test spells them.
        FILE *f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    testbed::TempFile file_{"kit-log"};
    // Must stay below file_: members are initialized in declaration order, and this initializer
    // calls path() on file_.
    const std::string &path_ = file_.path();
};

TEST_F(LogFile, SplitsAtPrefixesAndKeepsTextsExactly) {
    // The second message has no line end, so the third prefix starts in the middle of a line. The
    // last thread id is 2^32 - 1, the largest 32-bit value.
    Write("11/12/99 14:03:07 : (245) : Writing the disk key\n"
          "11/12/99 14:03:08 : (245) : no line end"
          "01/02/03 00:00:59 : (17) : line end and blank\n "
          "11/12/99 14:03:09 : (4294967295) : The count = 8\n"
          "\n");
    const kit::LogReader log(path_);
    const std::vector<kit::LogEntry> entries = log.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].date, "11/12/99");
    EXPECT_EQ(entries[0].time, "14:03:07");
    EXPECT_EQ(entries[0].thread, 245u);
    EXPECT_EQ(entries[2].date, "01/02/03");
    EXPECT_EQ(entries[2].time, "00:00:59");
    EXPECT_EQ(entries[2].thread, 17u);
    EXPECT_EQ(entries[3].thread, 4294967295u);
    const std::vector<std::string> expected = {"Writing the disk key\n", "no line end",
                                               "line end and blank\n ", "The count = 8\n\n"};
    EXPECT_EQ(log.Texts(), expected);
}

TEST_F(LogFile, TextThatOnlyLooksLikeAPrefixStaysInTheMessage) {
    // Two near misses: "1/02/99" has a one-digit month, and "(x)" is no numeric thread id. Neither
    // may split the message.
    const std::string odd = "seen 1/02/99 10:00:00 : (5) : and 11/12/99 14:03:07 : (x) : \n";
    Write("11/12/99 14:03:07 : (9) : " + odd);
    const kit::LogReader log(path_);
    ASSERT_EQ(log.Texts(), std::vector<std::string>{odd});
}

TEST_F(LogFile, FindsExactTextsFromAnIndex) {
    Write("11/12/99 14:03:07 : (1) : a\n"
          "11/12/99 14:03:07 : (1) : b\n"
          "11/12/99 14:03:07 : (1) : a\n");
    const kit::LogReader log(path_);
    EXPECT_TRUE(log.Has("a\n"));
    EXPECT_FALSE(log.Has("a")) << "the line end is part of the text";
    EXPECT_EQ(log.Find("a\n"), 0);
    // The result counts from the start of the log, not from `from`: the search begins at entry 1
    // and gives 2.
    EXPECT_EQ(log.Find("a\n", 1), 2);
    EXPECT_EQ(log.Find("b\n", 2), -1);
    EXPECT_EQ(log.Find("c\n"), -1);
}

TEST_F(LogFile, TextInFrontOfTheFirstPrefixFailsTheTest) {
    Write("stray\n11/12/99 14:03:07 : (1) : a\n");
    const kit::LogReader log(path_);
    EXPECT_NONFATAL_FAILURE(log.Entries(), "in front of the first log prefix");
    // The same reader is used again, so Entries() has to see the file's new content. A log with no
    // prefix at all has its own failure message.
    Write("no prefix at all\n");
    EXPECT_NONFATAL_FAILURE(log.Entries(), "no log prefix");
}

TEST_F(LogFile, MissingOrEmptyFileHasNoEntries) {
    // Nothing is written in this test: the file made by the fixture is there but empty.
    const kit::LogReader empty(path_);
    EXPECT_TRUE(empty.Exists());
    EXPECT_TRUE(empty.Entries().empty());
    const kit::LogReader missing(path_ + ".none");
    EXPECT_FALSE(missing.Exists());
    EXPECT_EQ(missing.Raw(), "");
    EXPECT_TRUE(missing.Entries().empty());
}

} // namespace
