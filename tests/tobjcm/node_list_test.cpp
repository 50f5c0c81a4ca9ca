// The static node list of the cluster manager: its lines, the local node by
// address, and a reason for every line it refuses.
#include <gtest/gtest.h>

#include "cm_private.h"

namespace {

using tobjcm::Cause;
using tobjcm::Membership;

TEST(NodeList, EntriesInFileOrderWithTheLocalNodeByAddress) {
    Membership m;
    Cause why;
    ASSERT_TRUE(tobjcm::ParseNodeList("# cluster\n\n1 alpha 127.0.1.1\n3 gamma 127.0.1.3\n"
                                      "  2\tbeta   127.0.1.2  \n",
                                      "nodes", "127.0.1.3", &m, &why))
        << why.other;
    ASSERT_EQ(m.members.size(), 3u);
    EXPECT_EQ(m.members[0].id, 1u);
    EXPECT_EQ(m.members[0].name, "alpha");
    EXPECT_EQ(m.members[1].id, 3u);
    EXPECT_EQ(m.members[2].name, "beta");
    EXPECT_TRUE(m.hasLocal);
    EXPECT_EQ(m.local, 3u);
}

TEST(NodeList, AnAddressOfNoEntryLeavesNoLocalNodeAndSaysWhy) {
    Membership m;
    Cause why;
    ASSERT_TRUE(tobjcm::ParseNodeList("1 alpha 127.0.1.1\n", "DIR/nodes", "127.0.1.7", &m, &why));
    EXPECT_FALSE(m.hasLocal);
    EXPECT_EQ(m.noLocal, "no node of DIR/nodes has this node's address 127.0.1.7");
}

TEST(NodeList, RefusedLinesNameTheirNumberAndFault) {
    const struct {
        const char *text;
        const char *why;
    } cases[] = {
        {"1 alpha\n", "nodes line 1: not \"NODEID NAME ADDRESS\""},
        {"1 alpha 127.0.1.1 extra\n", "nodes line 1: not \"NODEID NAME ADDRESS\""},
        {"\n0 alpha 127.0.1.1\n", "nodes line 2: node id \"0\" is not a number from 1 to 2147483647"},
        {"-1 alpha 127.0.1.1\n", "nodes line 1: node id \"-1\" is not a number from 1 to 2147483647"},
        {"2147483648 a 127.0.1.1\n", "nodes line 1: node id \"2147483648\" is not a number from 1 to 2147483647"},
        {"99999999999999999999 a b\n", "nodes line 1: node id \"99999999999999999999\" is not a number from 1 to 2147483647"},
        {"1 a 127.0.1.1\n1 b 127.0.1.2\n", "nodes line 2: node id 1 stands twice"},
    };
    for (const auto &c : cases) {
        Membership m;
        Cause why;
        EXPECT_FALSE(tobjcm::ParseNodeList(c.text, "nodes", "127.0.1.1", &m, &why)) << c.text;
        EXPECT_EQ(why.other, c.why) << c.text;
        EXPECT_EQ(why.cat, tobjcm::kCatConfig);
    }
}

TEST(NodeList, MoreNodesThanTheListHoldsAreRefused) {
    std::string text;
    for (unsigned i = 1; i <= tobjcm::kMaxNodes + 1; ++i)
        text += std::to_string(i) + " n" + std::to_string(i) + " 127.0.1.1\n";
    Membership m;
    Cause why;
    EXPECT_FALSE(tobjcm::ParseNodeList(text, "nodes", "x", &m, &why));
    EXPECT_EQ(why.other, "nodes line 385: more than 384 nodes");
    text.resize(text.rfind("\n385 ") + 1);
    EXPECT_TRUE(tobjcm::ParseNodeList(text, "nodes", "x", &m, &why));
    EXPECT_EQ(m.members.size(), 384u);
}

TEST(NodeList, ANameOf256CharactersIsRefused) {
    Membership m;
    Cause why;
    EXPECT_TRUE(tobjcm::ParseNodeList("1 " + std::string(255, 'n') + " a\n", "f", "a", &m, &why));
    EXPECT_FALSE(tobjcm::ParseNodeList("1 " + std::string(256, 'n') + " a\n", "f", "a", &m, &why));
    EXPECT_EQ(why.other, "f line 1: the name is longer than 255 characters");
}

} // namespace
