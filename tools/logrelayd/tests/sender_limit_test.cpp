// The limits on lines per sending process and per user, on the manual
// clock: a burst, one line when holding back starts, one counting what was
// held back once the window is over.
#include "tools/logrelayd/sender_limit.h"

#include "testclock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uid_t LIMIT_ROOT = 0;
constexpr uid_t LIMIT_USER = 65534;

struct Notes {
    std::vector<std::string> lines;
};

void record_note(const char *text, void *arg)
{
    static_cast<Notes *>(arg)->lines.push_back(text);
}

class SenderLimit : public testing::Test {
protected:
    testclock::manual clock;
    Notes notes;

    void SetUp() override { sender_limit_reset(); }
    void TearDown() override { sender_limit_reset(); }

    // Of `n` lines of the sender, how many are relayed.
    int send(pid_t pid, uid_t uid, int n)
    {
        sender_id who = {pid, uid};
        int passed = 0;
        for (int i = 0; i < n; i++)
            passed += sender_admit(&who, record_note, &notes) != 0;
        return passed;
    }
};

TEST_F(SenderLimit, AProcessGetsABurstThenItsHeldLinesAreCountedOnce)
{
    EXPECT_EQ(send(100, LIMIT_ROOT, 2100), SENDER_PROCESS_BURST);
    ASSERT_EQ(notes.lines.size(), 1u);
    EXPECT_EQ(notes.lines[0], "holding back lines from pid 100 (uid 0): more than 200 in 5 s");
    // Another process is not held back for it.
    EXPECT_EQ(send(101, LIMIT_ROOT, 10), 10);
    clock.advance_ms(SENDER_PROCESS_WINDOW_MS);
    EXPECT_EQ(send(100, LIMIT_ROOT, 1), 1);
    ASSERT_EQ(notes.lines.size(), 2u);
    EXPECT_EQ(notes.lines[1], "1900 lines from pid 100 (uid 0) were not relayed");
}

// The count comes once the window is over even when the sender went quiet:
// whoever sends next brings it.
TEST_F(SenderLimit, AQuietSendersCountComesWithTheNextLineOfAnyone)
{
    send(200, LIMIT_ROOT, SENDER_PROCESS_BURST + 5);
    clock.advance_ms(SENDER_PROCESS_WINDOW_MS);
    EXPECT_EQ(send(201, LIMIT_ROOT, 1), 1);
    ASSERT_EQ(notes.lines.size(), 2u);
    EXPECT_EQ(notes.lines[1], "5 lines from pid 200 (uid 0) were not relayed");
}

// A user other than root who starts process after process gets no more
// than a user's burst in a user's window; root's processes only their own.
TEST_F(SenderLimit, AUsersProcessesTogetherGetAUsersBurst)
{
    const struct {
        const char *name;
        uid_t uid;
        int relayed;
    } cases[] = {
        {"a user", LIMIT_USER, SENDER_USER_BURST},
        {"root", LIMIT_ROOT, 20 * 50},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sender_limit_reset();
        notes.lines.clear();
        int relayed = 0;
        for (pid_t pid = 300; pid < 320; pid++)
            relayed += send(pid, c.uid, 50);
        EXPECT_EQ(relayed, c.relayed);
    }
    // The user's count once its window is over.
    sender_limit_reset();
    notes.lines.clear();
    for (pid_t pid = 300; pid < 320; pid++)
        send(pid, LIMIT_USER, 50);
    clock.advance_ms(SENDER_USER_WINDOW_MS);
    EXPECT_EQ(send(400, LIMIT_USER, 1), 1);
    ASSERT_EQ(notes.lines.size(), 2u);
    EXPECT_EQ(notes.lines[0], "holding back lines from uid 65534: more than 200 in 60 s");
    EXPECT_EQ(notes.lines[1], "800 lines from uid 65534 were not relayed");
}

}  // namespace
