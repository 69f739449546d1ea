// simchassis-ctl: sends one request to a running simchassis's control
// channel and prints the reply line.
//
//   simchassis-ctl [--control PATH] OP [ACTION] [KEY=VALUE ...]
//   simchassis-ctl [--control PATH] '{"op": ...}'
//
// A word without "=" is the request's "action" (one per request).
// A VALUE that reads as a JSON number, true, false or a quoted string is
// taken as such, any other as a string.  Exit status 0 when the reply says
// "ok", 1 when it carries an error, 2 when no request could be sent.
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using json = nlohmann::json;

constexpr const char *CTL_DEFAULT_PATH = "simchassis.ctl";

int usage(FILE *to, int status)
{
    fprintf(to, "usage: simchassis-ctl [--control PATH] OP [ACTION] [KEY=VALUE ...]\n"
                "       simchassis-ctl [--control PATH] JSON-REQUEST\n"
                "Sends one request to the simchassis control socket PATH (default %s)\n"
                "and prints the reply.\n",
            CTL_DEFAULT_PATH);
    return status;
}

// The request line from the arguments; false when they do not make one.
bool request(int argc, char **argv, int first, std::string *line)
{
    if (argv[first][0] == '{') {
        if (first + 1 != argc)
            return false;
        *line = argv[first];
        return true;
    }
    json req = {{"op", argv[first]}};
    for (int i = first + 1; i < argc; i++) {
        const char *eq = strchr(argv[i], '=');
        if (!eq && !req.contains("action")) {
            // A bare word names the action of a module request.
            req["action"] = argv[i];
            continue;
        }
        if (!eq || eq == argv[i])
            return false;
        std::string key(argv[i], static_cast<size_t>(eq - argv[i])), text(eq + 1);
        json value = json::parse(text, nullptr, false);
        req[key] = value.is_discarded() || value.is_object() || value.is_array() ? json(text) : value;
    }
    *line = req.dump();
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *path = CTL_DEFAULT_PATH;
    int first = 1;
    if (argc > 2 && !strcmp(argv[1], "--control")) {
        path = argv[2];
        first = 3;
    }
    if (first >= argc || !strcmp(argv[first], "-h") || !strcmp(argv[first], "--help"))
        return usage(first >= argc ? stderr : stdout, first >= argc ? 2 : 0);
    std::string line;
    if (!request(argc, argv, first, &line))
        return usage(stderr, 2);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) {
        fprintf(stderr, "simchassis-ctl: %s: path too long\n", path);
        return 2;
    }
    strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        fprintf(stderr, "simchassis-ctl: %s: %s\n", path, strerror(errno));
        return 2;
    }
    line += "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        fprintf(stderr, "simchassis-ctl: %s: %s\n", path, strerror(errno));
        return 2;
    }
    std::string reply;
    char buf[4096];
    ssize_t n;
    while (reply.find('\n') == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    close(fd);
    size_t nl = reply.find('\n');
    if (nl == std::string::npos) {
        fprintf(stderr, "simchassis-ctl: %s: no reply\n", path);
        return 2;
    }
    reply.resize(nl);
    printf("%s\n", reply.c_str());
    json r = json::parse(reply, nullptr, false);
    return r.is_object() && r.value("ok", false) ? 0 : 1;
}
