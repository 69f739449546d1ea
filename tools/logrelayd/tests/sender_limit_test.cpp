// The limits on lines per sending process and per user, on the manual
// clock: a burst, one line when holding back starts, one counting what was
// held back once the window is over.
#include "tools/logrelayd/sender_limit.h"

#include "testclock.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The count of lines held back comes when the window ends, though nobody
// sends again.
TEST_F(SenderLimit, HeldLinesAreCountedWhenTheWindowEnds)
{
    EXPECT_EQ(sender_limit_next_ms(), -1);
    send(200, LIMIT_ROOT, SENDER_PROCESS_BURST + 5);
    EXPECT_EQ(sender_limit_next_ms(), SENDER_PROCESS_WINDOW_MS);
    clock.advance_ms(SENDER_PROCESS_WINDOW_MS - 1);
    sender_limit_tick(record_note, &notes);
    EXPECT_EQ(notes.lines.size(), 1u);
    EXPECT_EQ(sender_limit_next_ms(), 1);
    clock.advance_ms(1);
    EXPECT_EQ(sender_limit_next_ms(), 0);
    sender_limit_tick(record_note, &notes);
    ASSERT_EQ(notes.lines.size(), 2u);
    EXPECT_EQ(notes.lines[1], "5 lines from pid 200 (uid 0) were not relayed");
    EXPECT_EQ(sender_limit_next_ms(), -1);
}

// Users beyond the table, taking turns line by line, share one user's
// burst: none of them is handed a fresh window.
TEST_F(SenderLimit, ManyUsersTakingTurnsShareOneLimitedRow)
{
    constexpr int USERS = 40, LINES = 300;
    int relayed = 0;
    for (int line = 0; line < LINES; line++)
        for (int u = 0; u < USERS; u++)
            relayed += send(static_cast<pid_t>(5000 + u), static_cast<uid_t>(1000 + u), 1);
    EXPECT_EQ(relayed, 16 * SENDER_USER_BURST + SENDER_USER_BURST);
    EXPECT_NE(std::find(notes.lines.begin(), notes.lines.end(),
                        "holding back lines from users beyond the 16 followed: more than 200 in 60 s"),
              notes.lines.end());
    // Once the window is over the shared row counts what it held back.
    clock.advance_ms(SENDER_USER_WINDOW_MS);
    notes.lines.clear();
    sender_limit_tick(record_note, &notes);
    EXPECT_NE(std::find(notes.lines.begin(), notes.lines.end(),
                        std::to_string((USERS - 16) * LINES - SENDER_USER_BURST) +
                            " lines from users beyond the 16 followed were not relayed"),
              notes.lines.end());
}

}  // namespace
