// The system hooks on the card's code path, in the namespace runner: a
// faked card /proc/cpuinfo, a folder bound over /etc whose scripts record
// how they were run (with a group "config"), and overlays on /usr/bin and
// /usr/sbin for rtcset and bootconf.  The clock seam runs on the manual
// clock, so no test reaches the host's clock.
#include "libhearth/tests/ns/netns.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libtagtree/location.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/enum_hooks.h"
#include "sbtd/csl/host_servers.h"
#include "sbtd/csl/sys_hooks.h"
#include "testclock.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

namespace {

// printf, not echo: the shell's echo would turn a written "\n" into a line end.
constexpr const char *RECORDER = "#!/bin/sh\nprintf '%s\\n' \"$0 $*\" >> /etc/recorder.log\nexit 0\n";
// The faked /etc/group gives this id to "config", so a file that carries it shows the hook looked
// the group up by name.
constexpr gid_t CONFIG_GID = 4242;

constexpr uint32_t TAG_SYS_CURRENT_TIME = 52;
constexpr uint32_t TAG_SYS_SERIAL_BAUD_RATE = 84;
constexpr uint32_t TAG_SYS_SSH_SERVER = 139;
constexpr uint32_t TAG_TFTP_SESS_STATUS = 167;
constexpr uint32_t TAG_TFTP_SESS_HOST_IP = 168;
constexpr uint32_t TAG_TFTP_SESS_ACTION = 169;
constexpr uint32_t TAG_TFTP_SESS_FILE_NAME = 170;
constexpr uint32_t TAG_SYS_LOGIN_BANNER = 767;
constexpr uint32_t TAG_USER_STATUS = 818;
constexpr uint32_t TAG_USER_PASSWORD = 819;
constexpr uint32_t TAG_USER_CLASS = 820;

// Writes a script that notes its own path and arguments. "$*" joins the arguments with spaces, so
// a call without any leaves a space at the end of its line.
void recorder(const std::string &path)
{
    netns::write_text(path, RECORDER);
    chmod(path.c_str(), 0755);
}

// Filled before the namespace starts. The folder is then bound over /etc, so config/adduser here
// is /etc/config/adduser to the hooks.
struct card_etc {
    testtool::scratch_dir etc;
    card_etc()
    {
        mkdir((etc / "config").c_str(), 0755);
        for (const char *name : {"update-inittab", "update-inetd", "update-banner", "adduser", "deluser", "tftp-get",
                                 "tftp-put", "ntpdate-kick", "update-ntpd", "update-pam", "update-software"})
            recorder(etc / "config" + "/" + name);
        netns::write_text(etc / "group", "root:x:0:\nconfig:x:" + std::to_string(CONFIG_GID) + ":\n");
    }
};

// The recorded lines once `want` are there (detached programs write on
// their own time); the log is emptied for the next case.
std::string take_recorded(size_t want)
{
    std::string text;
    // Waits up to 400 times 5 ms, about two seconds. On running out it returns what is there, and
    // the caller's comparison then fails with the text at hand. With want 0 the first look is
    // enough and nothing is waited for.
    for (int i = 0; i < 400; i++) {
        text = netns::file_text("/etc/recorder.log");
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= want)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    unlink("/etc/recorder.log");
    return text;
}

// One call of a hook with its entry and reply buffer. The buffer is not emptied between runs, so
// said() holds the messages of all runs made through the same object.
struct hook_call {
    csl_entry ent;
    sbuf message;
    // csl_entry_init has to come first, since it prepares the entry for the tag; the value is
    // filled in after it.
    hook_call(uint32_t tag, int32_t value) { csl_entry_init(&ent, tag), ent.v.d.i32 = value; }
    ~hook_call() { sbfree(&message); }
    int run(csl_sys_hook_fn fn, const char *text, const location *loc = &system_location, csl_array *ary = nullptr)
    {
        return fn(loc, &ent, text, ary, &message);
    }
    std::string said() const { return message.buf ? message.buf : ""; }
};

void put_text(csl_array *ary, uint32_t tag, const char *text)
{
    csl_entry ent;
    csl_entry_init(&ent, tag);
    oid_value v = {};
    // v only borrows the text; the copy operation gives the entry one of its own, which is cleared
    // again once the entry has been inserted.
    v.s_c.ptr = const_cast<char *>(text);
    v.s_c.len = static_cast<uint32_t>(strlen(text));
    ent.v.ops->copy(&ent.v.d, &v);
    csl_array_insert(ary, &ent);
    ent.v.ops->clear(&ent.v.d);
}

void put_word(csl_array *ary, uint32_t tag, uint32_t value)
{
    csl_entry ent;
    csl_entry_init(&ent, tag);
    // A plain number owns no memory, so unlike put_text there is nothing to clear.
    ent.v.d.u32 = value;
    csl_array_insert(ary, &ent);
}

location table_loc(uint32_t table, const char *text)
{
    location loc;
    loc_init(&loc, table);
    locparse(&loc, table, text);
    // Brings the location's text form in line with its index, so it has to follow any change of
    // the index.
    loc_s_update(&loc);
    return loc;
}

}  // namespace

TEST(SysHooksBoard, HooksRunTheCardsProgramsWithCheckedArguments)
{
    // Both folders live outside the lambda and so last for the whole namespace run. The lambda
    // returns an empty string for success and otherwise the reason for the failure.
    card_etc fixture;
    testtool::scratch_dir layers;
    std::string scratch = layers.path;
    NS_RUN(std::vector<std::string>{}, fixture.etc.path, [scratch]() -> std::string {
        NS_CHECK(!is_simulation(), "card mode");
        // The overlays must be in place before the two recorders are written, or the scripts would
        // land in the real program folders.
        for (auto [target, tag] : {std::pair{"/usr/bin", "bin"}, std::pair{"/usr/sbin", "sbin"}}) {
            std::string why = netns::overlay(scratch, target, tag);
            if (!why.empty())
                return why;
        }
        recorder("/usr/bin/rtcset");
        recorder("/usr/sbin/bootconf");
        testclock::manual clock;
        // The TFTP hook writes its table from the store, on the card into
        // /tmp: a tmpfs of the namespace's own keeps it off the host.
        NS_CHECK(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0, "mount /tmp");
        csl_init();
        // Ends the store on each way out of the lambda, including an early return from a failed
        // check.
        struct store_end {
            ~store_end() { csl_fini(); }
        } store;

        {
            hook_call h(TAG_SYS_CURRENT_TIME, 0);
            // The hook takes seconds counted from 1900. From there to 1970 are 25567 days of 86400
            // seconds, 2208988800 in all, so this text sets the clock to 0 and one second less is
            // refused.
            NS_CHECK(h.run(sys_current_time_hook, "2208988800") == 0, "time");
            struct timespec now = {};
            clock_time_of_day(&now);
            NS_CHECK(now.tv_sec == 0, "the seam at 1970");
            NS_CHECK(take_recorded(1) == "/usr/bin/rtcset -systohc\n", "rtcset");
            NS_CHECK(h.run(sys_current_time_hook, "2208988799") == -1, "before 1970");
            NS_CHECK(h.run(sys_current_time_hook, "-1") == -1, "negative");
            // The accepted call left no message, so only the two refusals are in the buffer.
            NS_CHECK(h.said() == "sys_current_time_hook: time is before 1970\nsys_current_time_hook: bad time '-1'\n",
                     h.said());
        }
        {
            hook_call h(TAG_SYS_LOGIN_BANNER, 0);
            oid_value v = {};
            v.s_c.ptr = const_cast<char *>("Welcome");
            v.s_c.len = 7;
            h.ent.v.d = v;
            NS_CHECK(h.run(sys_banner_hook, "Welcome") == 0, "banner");
            // Four characters: H, i, a backslash and the letter n, not a real line end. The
            // recorded line shows them unchanged, while "Welcome", which has no line end written
            // in it, is followed by a space.
            v.s_c.ptr = const_cast<char *>("Hi\\n");
            v.s_c.len = 4;
            h.ent.v.d = v;
            NS_CHECK(h.run(sys_banner_hook, "Hi\\n") == 0, "banner with its line end");
            // The entry only borrowed the literals, so the pointer is dropped once the hook is
            // done with it.
            h.ent.v.d = {};
            std::string got = take_recorded(2);
            NS_CHECK(got == "/etc/config/update-banner Welcome \n/etc/config/update-banner Hi\\n\n", got);
        }
        {
            hook_call h(TAG_SYS_SERIAL_BAUD_RATE, 2);
            NS_CHECK(h.run(sys_serial_baudrate_hook, "2") == 0, "baud");
            std::string got = take_recorded(1);
            // The value 2 stands for 19200 baud. The script was written to /usr/sbin but is
            // recorded under /sbin, so the case relies on /sbin leading to the same folder.
            NS_CHECK(got == "/sbin/bootconf -q setenv baudrate 19200\n", got);
            const std::string said = h.said();
            NS_CHECK(std::count(said.begin(), said.end(), '\n') == 2, said);
        }
        {
            // The array carries the other columns of the user's row, from which the hook takes the
            // password and the class.
            csl_array *ary = csl_alloc_array();
            put_text(ary, TAG_USER_PASSWORD, "pw");
            put_word(ary, TAG_USER_CLASS, 3);
            location alice = table_loc(39, "alice");
            hook_call h(TAG_USER_STATUS, 4);
            NS_CHECK(h.run(sys_user_hook, "4", &alice, ary) == 0, "alice normal");
            // Changed in place between the runs: class 3 gives no third argument, class 4 adds
            // "admin".
            csl_array_find(ary, TAG_USER_CLASS)->v.d.i32 = 4;
            NS_CHECK(h.run(sys_user_hook, "4", &alice, ary) == 0, "alice super");
            // A name that starts with a dash could be read as an option by the script. The exact
            // comparison below has room for alice's two lines only.
            location bad = table_loc(39, "-rf");
            NS_CHECK(h.run(sys_user_hook, "4", &bad, ary) == -1, "-rf refused");
            std::string got = take_recorded(2);
            NS_CHECK(got == "/etc/config/adduser alice pw\n/etc/config/adduser alice pw admin\n", got);
            csl_free_array(ary);
        }
        {
            csl_array *ary = csl_alloc_array();
            put_text(ary, TAG_TFTP_SESS_FILE_NAME, "a.cfg");
            // The address is a number with its first part in the highest byte: 0x0a is 10 and the
            // last byte 5, giving 10.0.0.5.
            put_word(ary, TAG_TFTP_SESS_HOST_IP, 0x0a000005);
            location sess;
            loc_init(&sess, 14);
            sess.idx[0] = 1;
            loc_s_update(&sess);
            hook_call h(TAG_TFTP_SESS_ACTION, 6);
            NS_CHECK(h.run(sys_tftp_hook, "6", &sess, ary) == 0, "download-file");
            std::string got = take_recorded(1);
            NS_CHECK(got == std::string("/etc/config/tftp-get 10.0.0.5 /config a.cfg a.cfg ") + sess.text + "\n", got);
            // The test never put a status into the array; the hook adds it when it starts the
            // transfer.
            NS_CHECK(csl_array_find(ary, TAG_TFTP_SESS_STATUS)->v.d.u32 == 3, "under creation");
            // With status 4 the hook still returns 0 but starts nothing and only leaves a message.
            csl_array_find(ary, TAG_TFTP_SESS_STATUS)->v.d.u32 = 4;
            NS_CHECK(h.run(sys_tftp_hook, "6", &sess, ary) == 0, "already active");
            NS_CHECK(h.said().find("TFTP is already active") != std::string::npos, h.said());
            // Taken back from active, so that the refusal below comes from the file name and not
            // from the status.
            csl_array_find(ary, TAG_TFTP_SESS_STATUS)->v.d.u32 = 1;
            csl_entry_destroy(csl_array_find(ary, TAG_TFTP_SESS_FILE_NAME));
            put_text(ary, TAG_TFTP_SESS_FILE_NAME, "../a");
            // Refused before anything is started; a late line would also
            // show in the exact checks of the cases below.
            NS_CHECK(h.run(sys_tftp_hook, "6", &sess, ary) == -1, "../a refused");
            got = take_recorded(0);
            NS_CHECK(got.empty(), "nothing ran: " + got);
            csl_free_array(ary);
        }
        {
            // Looked up by name, so the test does not depend on the order of the time zone table.
            int cet = timezone_find_entry("CET");
            NS_CHECK(cet > 0, "a CET entry");
            std::string index = std::to_string(cet);
            hook_call h(TAG_SYS_TIME_ZONE, cet);
            NS_CHECK(h.run(sys_timezone_hook, index.c_str()) == 0, "time zone");
            // readlink adds no terminating null; the zeroed buffer and the byte held back provide
            // it. Reading the link itself also works where the zone file is not installed.
            char target[PATH_MAX] = {};
            NS_CHECK(readlink("/etc/localtime", target, sizeof target - 1) > 0, "a link");
            NS_CHECK(std::string(target) == "/usr/share/zoneinfo/CET", target);
            NS_CHECK(h.run(sys_timezone_hook, "") == 0, "no zone");
            NS_CHECK(access("/etc/localtime", F_OK) != 0, "link removed");
        }
        {
            hook_call h(TAG_SYS_SSH_SERVER, 3);
            NS_CHECK(h.run(sys_ssh_hook, "3") == 0, "ssh");
            std::string got = take_recorded(1);
            NS_CHECK(got == "/etc/config/update-inittab ssh1 on\n", got);
        }
        {
            // The server lists are kept apart from the store, so they are reset here and again
            // after the last check.
            host_servers_reset();
            hook_call h(TAG_NTP_ENABLE, 3);
            NS_CHECK(h.run(sys_ntp_client_hook, "3") == 0, "ntp enable");
            std::string got = take_recorded(2);
            // The two programs are detached and may record in either order, so each line is
            // searched for instead of comparing the whole text.
            NS_CHECK(got.find("/etc/config/update-inittab ntpd on\n") != std::string::npos, got);
            NS_CHECK(got.find("/etc/config/ntpdate-kick \n") != std::string::npos, got);
            NS_CHECK(netns::file_text("/etc/ntp.conf").find("restrict 127.0.0.1\n") != std::string::npos, "ntp.conf");

            hook_call aaa(TAG_AAA_SERVER_STATUS, 1);
            location row;
            loc_init(&row, 38);
            row.idx[0] = 1;
            loc_s_update(&row);
            NS_CHECK(aaa.run(sys_remote_aaa_client_hook, "1", &row) == 0, "aaa file");
            struct stat st = {};
            NS_CHECK(stat("/etc/radius.server", &st) == 0, "radius.server");
            // The mask leaves just the permission bits, which must be exactly read and write for
            // the owner. The group still has to be the one from the faked /etc/group.
            NS_CHECK((st.st_mode & 0777) == 0600 && st.st_gid == CONFIG_GID, "owner only, group config");
            host_servers_reset();
        }
        return "";
    });
}
