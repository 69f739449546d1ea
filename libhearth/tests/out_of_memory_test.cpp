// Library calls answer an error when memory runs out; nothing is thrown
// across the library's boundary.
#include "failing_new.h"
#include "libhearth/netif.h"
#include "libhearth/timing.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>

namespace {

class OutOfMemory : public ScratchDir {};

TEST_F(OutOfMemory, AnErrorNotAnException)
{
    struct Case {
        const char *name;
        bool (*call)(const std::string &dir);  // true when it answered as it should
    };
    static const Case cases[] = {
        {"replace_file",
         [](const std::string &dir) {
             std::string path = dir + "/a-file-with-a-long-name";
             // The path is built before this line, so the test's own allocation is already done.
             // At more than 24 characters it is also too long for a std::string to hold without
             // the heap.
             failing_new::armed here;
             int rc = replace_file(path.c_str(), "x\n", 2, 0644);
             // Both answers pass, because the case checks only that the call returns one of them
             // and does not throw.
             return rc == 0 || rc == -1;
         }},
        {"if_config_get_gateway",
         [](const std::string &) {
             ip_interface ip;
             failing_new::armed here;
             int rc = if_config_get_gateway(&ip);
             return rc == 0 || rc == -1;
         }},
        {"mmap_parse_file",
         [](const std::string &) {
             FILE *f = tmpfile();
             // There is no newline, so the file is a single unterminated last line.
             fputs("a last line longer than any short text", f);
             fflush(f);
             int lines = 0;
             {
                 // The inner block ends the object's life before fclose and the check below.
                 failing_new::armed here;
                 mmap_parse_file(
                     fileno(f), [](char *, void *ctx) { return ++*static_cast<int *>(ctx); }, &lines);
             }
             fclose(f);
             // The callback counts its calls: 0 if the line was given up, 1 if it was delivered.
             return lines <= 1;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool answered = false;
        // Catching inside the loop lets the remaining cases run after one has failed.
        try {
            answered = c.call(dir);
        } catch (const std::bad_alloc &) {
            ADD_FAILURE() << "std::bad_alloc escaped";
            continue;
        }
        EXPECT_TRUE(answered);
    }
}

}  // namespace
