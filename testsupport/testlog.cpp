#include "testlog.h"

#include "libhearth/hearth.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {
std::mutex mu;
std::vector<testlog::Line> recorded;
// SB_TEST_ECHO_LOG set: every program shows what it logs, to see what a
// test run says.
bool echo = std::getenv("SB_TEST_ECHO_LOG") != nullptr;
std::atomic<void (*)(const testlog::Line &)> observer{nullptr};
}  // namespace

static void record(int level, sbuf *collector, const char *fmt, va_list ap)
{
    char stackbuf[1024];
    va_list cp;
    va_copy(cp, ap);
    int n = vsnprintf(stackbuf, sizeof stackbuf, fmt, cp);
    va_end(cp);
    std::string text;
    if (n >= static_cast<int>(sizeof stackbuf)) {
        text.resize(n + 1);
        va_copy(cp, ap);
        vsnprintf(text.data(), n + 1, fmt, cp);
        va_end(cp);
        text.resize(n);
    } else if (n > 0) {
        text.assign(stackbuf, n);
    }
    if (collector)
        sbprintf(collector, "%s", text.c_str());
    testlog::Line line{level, collector != nullptr, std::move(text)};
    {
        std::lock_guard<std::mutex> lock(mu);
        if (echo)
            fprintf(stderr, "[log %d] %s", level, line.text.c_str());
        recorded.push_back(line);
    }
    if (auto fn = observer.load())
        fn(line);
}

void vsbmlog(int level, sbuf *collector, const char *fmt, va_list ap)
{
    // The libraries call this from C-style code: nothing may be thrown into
    // them, so a line that finds no memory (failing_new.h) is not recorded.
    try {
        record(level, collector, fmt, ap);
    } catch (const std::bad_alloc &) {
    }
}

namespace testlog {

void clear()
{
    std::lock_guard<std::mutex> lock(mu);
    recorded.clear();
}

std::vector<Line> lines()
{
    std::lock_guard<std::mutex> lock(mu);
    return recorded;
}

bool contains(const std::string &text)
{
    return count(text) > 0;
}

int count(const std::string &text)
{
    std::lock_guard<std::mutex> lock(mu);
    int n = 0;
    for (const auto &l : recorded)
        if (l.text.find(text) != std::string::npos)
            n++;
    return n;
}

void set_echo(bool on)
{
    std::lock_guard<std::mutex> lock(mu);
    echo = on;
}

void on_line(void (*fn)(const Line &))
{
    observer = fn;
}

}  // namespace testlog
