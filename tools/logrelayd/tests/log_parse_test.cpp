// The parse of the log socket's datagrams: the message forms programs send
// and the bytes any local user may send instead.
#include "tools/logrelayd/log_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs datagrams through logrelayd_parse_datagram and checks the events that come out. The parse
// helper gives the parser a writable buffer, and the collect callback appends one Parsed per event
// to a vector, in callback order. The last test also calls logrelayd_parse_message directly, to
// see the output buffer itself.
struct Parsed {
    int priority;
    std::string ident;
    int pid;
    std::string message;
    int flags;
};

// The strings are copied because parse's buffer is gone once it returns. ev->ident must not be
// null, as std::string cannot be built from a null pointer.
void collect(event_record *ev, void *arg)
{
    static_cast<std::vector<Parsed> *>(arg)->push_back(
        {ev->priority, ev->ident, ev->pid, ev->message, ev->flags});
}

std::vector<Parsed> parse(const std::string &dgram)
{
    // The added NUL lies beyond the length passed on, so an empty datagram still has a valid
    // buffer.
    std::vector<char> buf(dgram.begin(), dgram.end());
    buf.push_back('\0');
    std::vector<Parsed> out;
    logrelayd_parse_datagram(buf.data(), dgram.size(), collect, &out);
    return out;
}

TEST(LogParse, MessageFormsGiveTheirFields)
{
    // A missing, too large or overflowing priority gives 13, while empty brackets give 0. A
    // missing or overflowing pid gives 0.
    const struct {
        const char *name;
        std::string in;
        int priority;
        const char *ident;
        int pid;
        std::string message;
    } cases[] = {
        {"classic", "<14>Dec 14 10:00:00 prog[12]: hello", 14, "prog", 12, "hello"},
        {"leading time stamp", "Dec 14 10:00:00 <14>prog: hi", 14, "prog", 0, "hi"},
        {"ident only", "hello: world", 13, "hello", 0, "world"},
        {"no colon", "just text", 13, "system", 0, "just text"},
        {"priority too large", "<2000>p: x", 13, "p", 0, "x"},
        {"priority overflows", "<99999999999>p: x", 13, "p", 0, "x"},
        {"no digits", "<>p: x", 0, "p", 0, "x"},
        {"pid overflows", "p[99999999999]: x", 13, "p", 0, "x"},
        {"tab", "p: a\tb", 13, "p", 0, "a^Ib"},
        {"line feed", "p: a\nb", 13, "p", 0, "a b"},
        {"DEL kept", "p: a\x7f", 13, "p", 0, "a\x7f"},
        {"UTF-8 unchanged", "p: gr\xc3\xbc\xc3\x9f", 13, "p", 0, "gr\xc3\xbc\xc3\x9f"},
        {"second colon kept", "p: a: b", 13, "p", 0, "a: b"},
        {"host in ident", "<12>Dec 14 10:00:00 host prog[3]: m", 12, "host prog", 3, "m"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse(c.in);
        // Fatal, since got[0] is read next.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].priority, c.priority);
        EXPECT_EQ(got[0].ident, c.ident);
        EXPECT_EQ(got[0].pid, c.pid);
        EXPECT_EQ(got[0].message, c.message);
        EXPECT_EQ(static_cast<uint32_t>(got[0].flags), 0x80000000u);
    }
}

TEST(LogParse, DatagramsSplitAtNulWithoutATrailingEmptyEvent)
{
    // The explicit 14 keeps both NULs; without it the string would end after "a: one".
    auto got = parse(std::string("a: one\0b: two\0", 14));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, "one");
    EXPECT_EQ(got[1].ident, "b");
    EXPECT_TRUE(parse("").empty());
}

TEST(LogParse, LongAndControlHeavyLinesStayWithinTheirBuffers)
{
    auto got = parse("p: " + std::string(1500, 'x'));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message.size(), 255u);

    // Each control byte doubles: the output stops at whole pairs.
    std::vector<char> buf(LOG_DGRAM_MAX + 1, '\x01');
    buf[LOG_DGRAM_MAX] = '\0';
    char out[LOG_PARSE_SIZE];
    event_record ev;
    logrelayd_parse_message(buf.data(), out, &ev);
    // 1022 characters are 511 whole "^A" pairs.
    EXPECT_EQ(strlen(out), 1022u);
    EXPECT_EQ(std::string(ev.message, 4), "^A^A");
}

}  // namespace
