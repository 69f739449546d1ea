// Every table cache file of a whole daemon that polled the simulated
// default chassis, read back through the table cache's reader.
#include "daemon_fixture.h"
#include "sbtd/csl/tests/table_check.h"
#include "sbtd/csl/write_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(TableFiles, AWholePassPublishesEveryTableReadably)
{
    Daemon d("tables");
    // A loopback address of this run's own (the poller test uses .2 upwards).
    std::string addr = "127.1." + std::to_string(getpid() % 250) + "." + std::to_string(2 + getpid() / 250 % 250);
    pid_t sim = start_simchassis(d, addr);
    ASSERT_GT(sim, 0);
    d.start({"-L"}, {{"IBRIDGE_HOST", addr}});
    ASSERT_TRUE(wait_for(d.dir + "/running"));
    EXPECT_EQ(d.interrupt(), 0) << d.err().substr(d.err().size() > 6000 ? d.err().size() - 6000 : 0);
    kill(sim, SIGINT);
    waitpid(sim, nullptr, 0);

    char home[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(home, sizeof home));
    ASSERT_EQ(0, chdir(d.dir.c_str()));
    fini_tablecache();
    init_tablecache();
    for (const table_writer &w : table_writers)
        table_check::expect_published(w.table);
    EXPECT_GT(table_check::read_table(TABLE_CHASSIS).rows.size(), 0u);
    EXPECT_GT(table_check::read_table(TABLE_SLOT).rows.size(), 0u);
    EXPECT_GT(table_check::read_table(TABLE_PORT).rows.size(), 0u);
    EXPECT_GT(table_check::read_table(18).rows.size(), 0u);  // slot faces
    for (const char *text : {"isn't big enough", "not enough room", "no such struct item", "counted"})
        EXPECT_EQ(std::string::npos, d.err().find(text)) << text;
    EXPECT_EQ(5u, table_check::read_table(14).rows.size());
    fini_tablecache();
    ASSERT_EQ(0, chdir(home));
}

}  // namespace
