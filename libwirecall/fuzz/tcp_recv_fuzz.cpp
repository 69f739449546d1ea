// libFuzzer target: the TCP transport's framing of messages in a byte
// stream, with arrivals cut anywhere and messages back to back.  Input: the
// message limit's code (16 bytes a step), then the arrivals, each a length
// byte and its bytes, served one per receive through a local sequenced-
// packet socket whose sender then closes.  The stream ends at the first
// arrival the socket has no room for.  Every message received starts with
// the magic and is exactly as long as its header says; the bytes kept for
// the next one lie inside the buffer.
#include "libwirecall/transport.h"

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int MAX_MESSAGES = 256;

void check_conn(const xmlrpc_conn *c)
{
    if (c->len < 0 || c->len > c->size || c->kept < 0 || c->kept_at < 0 || c->kept_at + c->kept > c->size)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
        abort();
    for (size_t at = 1; at < size;) {
        size_t n = data[at++];
        n = n < size - at ? n : size - at;
        if (n > 0 && send(fds[1], data + at, n, MSG_DONTWAIT) != static_cast<ssize_t>(n))
            break;
        at += n;
    }
    close(fds[1]);

    xmlrpc_limit_set(XMLRPC_LIMIT_MESSAGE, 16 + 16 * data[0]);
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_conn *conn = xmlrpc_alloc_conn(&env, &tcp_transport);
    if (!conn)
        abort();
    conn->fd = fds[0];
    for (int i = 0; i < MAX_MESSAGES && !env.fault_occurred; i++) {
        tcp_transport.recv(&env, conn);
        check_conn(conn);
        if (env.fault_occurred)
            break;
        if (conn->len < 8 || conn->buf[0] != 0xA5 || conn->buf[1] != 0xFE ||
            xmlrpc_size_of_tlv(conn->buf, conn->len) != static_cast<uint64_t>(conn->len))
            abort();
    }
    xmlrpc_env_clean(&env);
    xmlrpc_close_conn(conn);
    xmlrpc_free_conn(conn);
    return 0;
}
