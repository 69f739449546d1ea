/*
 * Checks what a crashing program leaves behind and how addresses are turned into names. The death
 * tests crash a child process by a failed assertion or a signal, then read the crash log it wrote
 * into a scratch directory and compare its lines. The other tests use the symbol lookup directly,
 * first on the test program's own symbols and then on small ELF files that make_elf builds in
 * memory.
 */
#include "libhearth/hearth.h"
#include "scratch_dir.h"
#include "stack_overflow.h"

#include <gtest/gtest.h>

#include <link.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
// Known names for the symbol-table lookups.
__attribute__((noinline)) void hearth_probe_fn(sbuf *sb)
{
    btrace_strbuf(sb);
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}
int hearth_probe_datum[4] = {1, 2, 3, 4};
// Ends in a call that never returns: its return address lies past its end.
__attribute__((noinline)) void hearth_probe_failure(int line)
{
    failure("Assertion failed", "src/cond.c", line, "c->waiters == 0");
}
}

namespace {

std::string crash_slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// getline drops the newline and adds no empty entry after a final one, so back() is the last line
// of text.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

const std::string crash_file = std::string("crashlog.") + program_invocation_short_name;

// Suites named *DeathTest run before all others, while the test program
// itself has not yet built its symbol tables (they are built once per
// process, and a forked death test inherits them).
class CrashDeathTest : public ScratchDir {
protected:
    // Under qemu-user the program's own path is the relative one it was
    // started with, so the symbol tables are loaded from the start directory.
    void startup()
    {
        if (chdir(old_cwd.c_str()) == 0)
            common_startup();
        // The crash log has a relative name, so the process must be back in the scratch directory
        // before it crashes; otherwise the log would land in the start directory.
        if (chdir(dir.c_str()) != 0)
            abort();
    }
};

TEST_F(CrashDeathTest, AssertionTraceAndNoOverwrite)
{
    EXPECT_DEATH(
        {
            startup();
            hearth_probe_failure(19);
        },
        "Assertion failed at <src/cond.c:19>: c->waiters == 0");
    std::string first = crash_slurp(crash_file);
    auto lines = lines_of(first);
    ASSERT_GE(lines.size(), 5u) << first;
    EXPECT_TRUE(lines[0].starts_with("BEGIN CRASH TRACE for " + std::string(program_invocation_short_name) +
                                     " (pid #"))
        << lines[0];
    EXPECT_EQ(lines[1], std::string(program_invocation_short_name) + " version 0.0-test");
    EXPECT_EQ(lines[2], "Assertion failed at <src/cond.c:19>: c->waiters == 0");
    EXPECT_TRUE(lines[3].starts_with("Obtained ")) << lines[3];
    // failure() does not return, so the return address in this frame lies past the function's end;
    // the trace must name the caller all the same.
    EXPECT_NE(first.find("] hearth_probe_failure\n"), std::string::npos) << first;
    EXPECT_NE(first.find("/status to crashlog\n"), std::string::npos);
    EXPECT_NE(first.find("saving /proc/meminfo to crashlog\n"), std::string::npos);
    EXPECT_NE(first.find("\nMemTotal:"), std::string::npos);
    EXPECT_EQ(lines.back(), "END CRASH TRACE, exiting.");

    EXPECT_DEATH(failure("BUG", "b.c", 1, "1"), crash_file + " exists, not overwriting");
    EXPECT_EQ(crash_slurp(crash_file), first);
}

TEST_F(CrashDeathTest, SignalTraces)
{
    struct Case {
        const char *name;
        void (*cause)();
        const char *cause_line;  // regular expression
    } cases[] = {
        {"fault",
         [] {
             // volatile makes the compiler really emit the store to address 16, which the expected
             // text shows as 0x10.
             volatile uintptr_t bad = 16;
             *reinterpret_cast<volatile int *>(bad) = 1;
         },
         "SIGSEGV \\(0x10\\): address not mapped to object"},
        {"raise", [] { raise(SIGFPE); }, "SIGFPE \\(.*\\): tkill\\(\\) or tgkill\\(\\) \\(since Linux 2.4.19\\)"},
        {"queue",
         [] {
             sigval v{};
             sigqueue(getpid(), SIGPOLL, v);
         },
         "SIGPOLL: sigqueue\\(\\)"},
        {"trap", [] { raise(SIGTRAP); }, "SIGTRAP: tkill"},
        // The handler runs on its own stack, not on the one that overflowed.
        {"overflow", [] { stack_overflow::recurse(0); }, "SIGSEGV \\(0x[0-9a-f]+\\): "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A directory per case: a re-executed death test runs the loop's
        // other statements again, so nothing here may depend on their order.
        mkdir(c.name, 0755);
        EXPECT_DEATH(
            {
                startup();
                if (chdir(c.name) == 0)
                    c.cause();
            },
            c.cause_line);
        std::string trace = crash_slurp(std::string(c.name) + "/" + crash_file);
        auto lines = lines_of(trace);
        // Indexes up to 12 are read below and the END line follows them, so 14 lines is the least
        // a full trace can have. continue lets the other cases still run.
        if (lines.size() < 14) {
            ADD_FAILURE() << trace;
            continue;
        }
        // Cause, four special-register lines, six lines of general registers.
        EXPECT_TRUE(lines[3].starts_with("  NIP: ")) << lines[3];
        EXPECT_TRUE(lines[4].starts_with(" TRAP: ")) << lines[4];
        EXPECT_TRUE(lines[5].starts_with("   CR: ")) << lines[5];
        EXPECT_TRUE(lines[6].starts_with("  DAR: ")) << lines[6];
        // Six registers stand on a line, so the heads run GPR00, GPR06 and so on up to GPR30. Of
        // 32 registers that leaves 2 for the last line. The head is 7 characters long, which is
        // what substr(7) skips.
        for (int i = 0; i < 6; i++) {
            char head[16];
            snprintf(head, sizeof head, "GPR%02d: ", 6 * i);
            EXPECT_TRUE(lines[7 + i].starts_with(head)) << lines[7 + i];
            std::istringstream words(lines[7 + i].substr(7));
            int n = 0;
            for (std::string w; words >> w;)
                n++;
            EXPECT_EQ(n, i == 5 ? 2 : 6) << lines[7 + i];
        }
        EXPECT_EQ(lines.back(), "END CRASH TRACE, exiting.");
    }
}

// The variable has to be set before btrace_init, and in the child, so that the limit does not
// carry over to later tests. The trace goes to stderr because the death test looks for its pattern
// there.
TEST(BtraceDeathTest, FrameLimitFromEnvironment)
{
    EXPECT_EXIT(
        {
            setenv("BTRACE_LEVEL", "5", 1);
            btrace_init();
            sbuf sb;
            hearth_probe_fn(&sb);
            fprintf(stderr, "%s", sb.buf);
            exit(0);
        },
        testing::ExitedWithCode(0), "Obtained 5 stack frames");
}

// Distance between the addresses in the program file and those in memory, which btrace_load takes
// as its second argument; 0 for a program that is not position independent.
uintptr_t program_bias()
{
    uintptr_t bias = 0;
    dl_iterate_phdr([](dl_phdr_info *info, size_t, void *out) {
        *static_cast<uintptr_t *>(out) = info->dlpi_addr;
        // A non-zero return ends the walk after the first object, which is the main program.
        return 1;
    }, &bias);
    return bias;
}

TEST(Btrace, NamesFromTheProgramsOwnSymbols)
{
    btrace_init();
    sbuf sb;
    hearth_probe_fn(&sb);
    std::string trace = sb.buf ? sb.buf : "";
    sbfree(&sb);
    EXPECT_TRUE(trace.starts_with("Obtained ")) << trace;
    EXPECT_NE(trace.find("] hearth_probe_fn\n"), std::string::npos) << trace;

    char buf[64];
    const void *fn = reinterpret_cast<const void *>(&hearth_probe_fn);
    // A buffer of 8 takes 7 characters and the terminator, so the name is cut to hearth_. A null
    // buffer gives null, and a data address is not found among the functions.
    EXPECT_STREQ(btrace_find_func(fn, buf, sizeof buf), "hearth_probe_fn");
    EXPECT_STREQ(btrace_find_func(fn, buf, 8), "hearth_");
    EXPECT_EQ(btrace_find_func(fn, nullptr, 8), nullptr);
    EXPECT_STREQ(btrace_find_data(&hearth_probe_datum[2], buf, sizeof buf), "hearth_probe_datum");
    EXPECT_EQ(btrace_find_func(&hearth_probe_datum[2], buf, sizeof buf), nullptr);
}

// A minimal ELF executable: sections null, string table, symbol table.
struct ElfSpec {
    // wide selects the 64-bit class, big the big-endian byte order.
    bool wide, big;
    uint32_t symtab_type = 2;  // 11 (dynamic symbols) stands for a stripped program
    uint64_t shoff_shift = 0;  // moves the section headers past the end
};

// Lays out the ELF header, the strings, the symbols and then three section headers, and computes
// the offsets from the sizes of what comes before. In the 32-bit class the strings start at 52,
// the symbols at 52 + 18 = 70 and the section headers at 70 + 5 * 16 = 150; in the 64-bit class
// these are 64, 82 and 202.
std::string make_elf(const ElfSpec &s)
{
    std::string out;
    // Appends the low n bytes of v in the file's byte order: 0x1234 with n = 2 becomes 12 34 if
    // big is set, else 34 12.
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; i++)
            out.push_back(static_cast<char>(v >> (8 * (s.big ? n - 1 - i : i))));
    };
    const int w = s.wide ? 8 : 4;
    const uint64_t ehsize = s.wide ? 64 : 52, symsize = s.wide ? 24 : 16, shsize = s.wide ? 64 : 40;
    // The length is given because the text holds null bytes. The names start at offsets 1, 7 and
    // 12, which the symbols below refer to.
    const std::string strings = std::string("\0alpha\0beta\0undef\0", 18);
    struct Sym {
        uint32_t name;
        uint64_t value, size;
        uint8_t info;
        uint16_t shndx;
    } syms[] = {
        {0, 0, 0, 0, 0},
        {1, 0x1000, 0x20, 0x12, 1},       // function alpha
        {7, 0x2000, 8, 0x11, 1},          // object beta
        {12, 0x3000, 0x10, 0x12, 0},      // undefined: not listed
        {4000, 0x4000, 0x10, 0x12, 1},    // name outside the strings: not listed
    };
    const uint64_t strtab_at = ehsize, symtab_at = strtab_at + strings.size();
    const uint64_t shoff = symtab_at + symsize * std::size(syms);

    out += "\177ELF";
    out.push_back(s.wide ? 2 : 1);
    out.push_back(s.big ? 2 : 1);
    out.push_back(1);
    out.append(9, '\0');
    put(2, 2);                      // executable
    put(s.big ? 20 : 62, 2);        // machine
    put(1, 4);                      // version
    put(0x1000, w);                 // entry
    put(ehsize, w);                 // program headers (none follow)
    put(shoff + s.shoff_shift, w);  // section headers
    put(0, 4);
    put(ehsize, 2);
    put(s.wide ? 56 : 32, 2);
    put(0, 2);
    put(shsize, 2);
    put(3, 2);
    put(0, 2);
    out += strings;
    for (const auto &y : syms) {
        put(y.name, 4);
        // The 64-bit class has info and section index ahead of value and size, the 32-bit class
        // behind them.
        if (s.wide) {
            out.push_back(static_cast<char>(y.info));
            out.push_back(0);
            put(y.shndx, 2);
            put(y.value, 8);
            put(y.size, 8);
        } else {
            put(y.value, 4);
            put(y.size, 4);
            out.push_back(static_cast<char>(y.info));
            out.push_back(0);
            put(y.shndx, 2);
        }
    }
    auto section = [&](uint32_t type, uint64_t at, uint64_t size, uint32_t link, uint64_t entsize) {
        put(0, 4);
        put(type, 4);
        put(0, w);
        put(0, w);
        put(at, w);
        put(size, w);
        put(link, 4);
        put(0, 4);
        put(1, w);
        put(entsize, w);
    };
    // The order fixes the indexes: the symbol table's link of 1 names the second header, the
    // string table.
    section(0, 0, 0, 0, 0);
    section(3, strtab_at, strings.size(), 0, 0);
    section(s.symtab_type, symtab_at, symsize * std::size(syms), 1, symsize);
    return out;
}

class SymbolFiles : public ScratchDir {
protected:
    void TearDown() override
    {
        // The made-up tables are still loaded for the whole process; without this reload later
        // traces would not find the program's names. The path is absolute, so it works from the
        // scratch directory.
        btrace_load("/proc/self/exe", program_bias());
        ScratchDir::TearDown();
    }
};

TEST_F(SymbolFiles, LoadsEitherClassAndByteOrder)
{
    struct Case {
        ElfSpec prog;
        bool with_sym_file;  // a full copy beside it as prog.sym
        bool cut;            // the program file cut short
        int rc;
    } cases[] = {
        {{false, true}, false, false, 0},
        {{false, false}, false, false, 0},
        {{true, true}, false, false, 0},
        {{true, false}, false, false, 0},
        {{false, true, 11}, true, false, 0},
        {{true, false, 11}, true, false, 0},
        {{false, true, 11}, false, false, -1},
        {{true, false}, false, true, -1},
        {{false, true, 2, 4096}, false, false, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "wide " << c.prog.wide << " big " << c.prog.big << " symtab "
                                        << c.prog.symtab_type << " sym file " << c.with_sym_file);
        // A prog.sym left from an earlier case would supply the symbols that a stripped program is
        // meant to lack, and the expected -1 would not come.
        unlink("prog.sym");
        std::string image = make_elf(c.prog);
        // Cuts into the last section header, the one of the symbol table.
        if (c.cut)
            image.resize(image.size() - 20);
        std::ofstream("prog", std::ios::binary) << image;
        if (c.with_sym_file) {
            ElfSpec full = c.prog;
            full.symtab_type = 2;
            std::ofstream("prog.sym", std::ios::binary) << make_elf(full);
        }
        // With the bias 0x100 alpha covers 0x1100 to 0x111f and beta 0x2100 to 0x2107. The address
        // one past alpha's end and alpha's value without the bias must find nothing, and neither
        // must the two symbols that are not listed.
        ASSERT_EQ(btrace_load("prog", 0x100), c.rc);
        if (c.rc)
            continue;
        char buf[32];
        auto at = [](uintptr_t a) { return reinterpret_cast<const void *>(a); };
        EXPECT_STREQ(btrace_find_func(at(0x1100), buf, sizeof buf), "alpha");
        EXPECT_STREQ(btrace_find_func(at(0x111f), buf, sizeof buf), "alpha");
        EXPECT_EQ(btrace_find_func(at(0x1120), buf, sizeof buf), nullptr);
        EXPECT_EQ(btrace_find_func(at(0x1000), buf, sizeof buf), nullptr);
        EXPECT_STREQ(btrace_find_data(at(0x2107), buf, sizeof buf), "beta");
        EXPECT_EQ(btrace_find_func(at(0x3100), buf, sizeof buf), nullptr);
        EXPECT_EQ(btrace_find_func(at(0x4100), buf, sizeof buf), nullptr);
    }

    // Tables that name none of the frames: each line shows the standard text.
    btrace_init();  // the frame limit
    std::ofstream("prog", std::ios::binary) << make_elf({false, true});
    ASSERT_EQ(btrace_load("prog", 0x100), 0);
    sbuf sb;
    hearth_probe_fn(&sb);
    std::string trace = sb.buf ? sb.buf : "";
    sbfree(&sb);
    auto lines = lines_of(trace);
    ASSERT_GE(lines.size(), 2u) << trace;
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_TRUE(lines[i].starts_with("  [0x") && lines[i].ends_with("]")) << lines[i];
}

}  // namespace
