// logrelayd: reads the system log socket and posts every line to sbtd,
// whose event queue hands it back through the events thread to the remote
// servers and the NVRAM log.  Only a line that sbtd refuses is routed here.
#include "tools/logrelayd/logrelayd.h"

#include "libtoolrpc/toolrpc.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "sbtd/csl/nvlog.h"
#include "tools/logrelayd/log_parse.h"
#include "tools/logrelayd/nvlog_writer.h"
#include "tools/logrelayd/routing.h"
#include "tools/logrelayd/sender_limit.h"
#include "tools/logrelayd/servers.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int32_t NOTICE_PRIORITY = 42;  // syslog.crit
constexpr int32_t EXIT_PRIORITY = 46;    // syslog.info
constexpr int32_t LIMIT_PRIORITY = 44;   // syslog.warning
constexpr int EVENTS_PER_CALL = 25;
constexpr int EVENTS_WAIT_MS = 2000;
constexpr int EXIT_SIGNALLED = 1;
constexpr int EXIT_NO_CONFIG = 1;
constexpr int EXIT_FATAL = 255;
constexpr const char SIM_SOCKET[] = "devlog";  // in the working directory
constexpr const char BOARD_SOCKET[] = "/dev/log";
constexpr const char SIM_SBTD_PID_FILE[] = "pollerd.pid";  // sbtd's, in its working directory

char socket_path[PATH_MAX];
volatile sig_atomic_t exit_signal = 0;

// A line of the sender limit's own, posted as logrelayd's.
void logrelayd_post_note(const char *text, void *arg)
{
    (void)arg;
    event_record ev;
    memset(&ev, 0, sizeof ev);
    ev.priority = LIMIT_PRIORITY;
    ev.ident = "logrelayd";
    ev.pid = static_cast<int32_t>(getpid());
    snprintf(ev.message, sizeof ev.message, "%s", text);
    logrelayd_post_line(&ev);
}

void logrelayd_post_one(event_record *ev, void *arg)
{
    if (sender_admit(static_cast<const sender_id *>(arg), logrelayd_post_note, nullptr))
        logrelayd_post_line(ev);
}

void logrelayd_record_signal(int sig)
{
    exit_signal = sig;
}

// The exit path runs on the main thread, not in the handler: routing
// locks, allocates and opens files.
[[noreturn]] void logrelayd_exit_handler(int sig)
{
    (void)sig;
    event_record ev;
    memset(&ev, 0, sizeof ev);
    ev.priority = EXIT_PRIORITY;
    ev.ident = "logrelayd";
    snprintf(ev.message, sizeof ev.message, "%s", "System log daemon exiting.");
    logrelayd_log_event_real(&ev);
    unlink(socket_path);
    exit(EXIT_SIGNALLED);
}

void logrelayd_usage(void)
{
    fputs("usage: logrelayd [-n] [-l filename]\n", stderr);
    fputs("  -n         : don't fork (default in simulation)\n", stderr);
    fputs("  -d         : do fork (default otherwise) \n", stderr);
    fputs("  -l filename: socket to listen on (default: /dev/log)\n", stderr);
}

[[noreturn]] void logrelayd_serve(const char *path)
{
    common_startup();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = logrelayd_record_signal;
    sigset_t ends, open_mask;
    sigemptyset(&ends);
    for (int sig : {SIGINT, SIGTERM, SIGQUIT}) {
        sigaction(sig, &sa, nullptr);
        sigaddset(&ends, sig);
    }
    signal(SIGHUP, SIG_IGN);
    signal(SIGCHLD, SIG_IGN);
    // The end signals are let in only while waiting, so that one arriving
    // between the check and the wait cannot be missed.
    pthread_sigmask(SIG_BLOCK, &ends, &open_mask);

    int fd = logrelayd_bind(path, socket_path, sizeof socket_path);
    for (;;) {
        if (exit_signal)
            logrelayd_exit_handler(exit_signal);
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fd, &rd);
        // A window with lines held back is reported when it ends, also when
        // its sender has gone quiet.
        const int64_t next_ms = sender_limit_next_ms();
        timespec wait = {static_cast<time_t>(next_ms / 1000), static_cast<long>(next_ms % 1000) * 1000000};
        const int ready = pselect(fd + 1, &rd, nullptr, nullptr, next_ms < 0 ? nullptr : &wait, &open_mask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            logrelayd_die("select error");
        }
        sender_limit_tick(logrelayd_post_note, nullptr);
        if (ready > 0 && logrelayd_read_datagram(fd) < 0)
            logrelayd_die("UNIX socket error");
    }
}

}  // namespace

void logrelayd_die(const char *fmt, ...)
{
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fprintf(stderr, " %s\n", strerror(err));
    exit(EXIT_FATAL);
}

void logrelayd_post_line(event_record *ev)
{
    if (post_event(ev) == 0)
        return;
    char text[RUNNING_LOG_ROW_SIZE];
    fprintf(stderr, "Can't queue log event: %s\r\n", syslog_fmt_event(ev, text, sizeof text));
    event_record notice = *ev;
    snprintf(notice.message, sizeof notice.message, "%s", "Can't queue log event");
    notice.priority = NOTICE_PRIORITY;
    logrelayd_log_event_real(&notice);
    logrelayd_log_event_real(ev);
}

int logrelayd_read_datagram(int fd)
{
    char buf[LOG_DGRAM_MAX + 1];
    memset(buf, 0, sizeof buf);
    iovec iov = {buf, LOG_DGRAM_MAX};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, 0);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    // Without the kernel's word the sender counts as an unknown user's
    // process, held to a user's limit.
    sender_id who = {0, static_cast<uid_t>(-1)};
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            memcpy(&cred, CMSG_DATA(c), sizeof cred);
            who = {cred.pid, cred.uid};
        }
    }
    // Any user may send an empty datagram: it is no error.
    return logrelayd_parse_datagram(buf, static_cast<size_t>(n), logrelayd_post_one, &who);
}

int logrelayd_bind(const char *path, char *bound, size_t size)
{
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    char resolved[PATH_MAX];
    const char *use = realpath(path, resolved) ? resolved : path;
    if (strlen(use) >= sizeof addr.sun_path || strlen(use) >= size) {
        errno = ENAMETOOLONG;
        logrelayd_die("Socket path too long: %s", use);
    }
    struct stat st;
    if (lstat(use, &st) == 0) {
        // Only an old socket goes; a file a link names is left alone.
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            logrelayd_die("Not a socket, left in place: %s", use);
        }
        unlink(use);
    }
    snprintf(bound, size, "%s", use);
    memcpy(addr.sun_path, use, strlen(use));
    addr.sun_family = AF_UNIX;

    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        logrelayd_die("Couldn't get file descriptor for socket %s", use);
    // Each datagram then carries its sender's pid and uid: the lines are
    // limited per sender.
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) < 0)
        logrelayd_die("Could not ask for senders' credentials on %s", use);
    mode_t old = umask(0);
    int rc = bind(fd, reinterpret_cast<struct sockaddr *>(&addr),
                  static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + strlen(use)));
    umask(old);
    if (rc < 0)
        logrelayd_die("Could not connect to socket %s", use);
    if (chmod(use, 0666) < 0)
        logrelayd_die("Could not set permission on %s", use);
    return fd;
}

int logrelayd_main(int argc, char **argv)
{
    bool detach = !is_simulation();
    const char *path = is_simulation() ? SIM_SOCKET : BOARD_SOCKET;
    int c;
    optind = 1;
    while ((c = getopt(argc, argv, "dl:n")) != -1) {
        switch (c) {
        case 'd':
            detach = true;
            break;
        case 'n':
            detach = false;
            break;
        case 'l':
            path = optarg;
            break;
        default:
            logrelayd_usage();
            return EXIT_FATAL;
        }
    }
    // In simulation the working directory holds the NVRAM files, their
    // lock and sbtd's running marker: a detached daemon keeps it.
    if (detach && daemon(is_simulation() ? 1 : 0, 1) < 0)
        logrelayd_die("daemon");
    nvLogInit();
    events_thread_params params = {.priority = syslog_max_threshold(),
                                   .nevents = EVENTS_PER_CALL,
                                   .wait_ms = EVENTS_WAIT_MS,
                                   .audit = 0,
                                   .from_start = 1};
    start_events_thread(log_event_callback, &params, nullptr);
    logrelayd_serve(path);
}

int logrelayd_run(int argc, char **argv)
{
    rpc_init("syslogd");
    mlog_set_ident("syslogd");
    int32_t level = 0, kib = 0;
    if (rpcGetInteger(&system_location, TAG_NV_LEVEL, &level, GET_OP_ADMIN) != 0 ||
        rpcGetInteger(&system_location, TAG_NV_SIZE, &kib, GET_OP_ADMIN) != 0) {
        sbmlog(3, nullptr, "%s",
               "Failed to get CSL(tqsTorvSysLogRemoteServer) and/or CSL(tqsTorvSysLogNv{Level,Size}) state");
        rpc_fini();
        return EXIT_NO_CONFIG;
    }
    // In simulation sbtd keeps its pid file, its running marker and the NVRAM
    // log in its working directory: started elsewhere, the events thread
    // would wait for a marker that never comes, and say nothing.
    if (is_simulation() && access(SIM_SBTD_PID_FILE, F_OK) != 0 && access(sbtd_running_path(), F_OK) != 0) {
        char here[PATH_MAX];
        fprintf(stderr, "logrelayd: no sbtd runs in %s (neither %s nor %s is here): start logrelayd in sbtd's "
                        "working directory\n",
                getcwd(here, sizeof here) ? here : ".", SIM_SBTD_PID_FILE, sbtd_running_path());
        rpc_fini();
        return EXIT_NO_CONFIG;
    }
    set_nvram_log_size(kib);
    int32_t nv = log_prio_xlate(level);
    SB_ASSERT_TEXT(nv >= -1, "nvLevel>=-1");
    logrelayd_set_nv_level(nv);
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    syslog_servers_init(&env);
    xmlrpc_env_clean(&env);
    return logrelayd_main(argc, argv);
}
