// libFuzzer target: bytes that arrive on a bus bridge connection, cut into
// frames and executed by the server against the simulated chassis.  Every
// request ends in a reply of its own length that can be framed again, or in
// the connection being closed; never in a crash, a hang or a leak.
#include "libbuslink/bridge.h"
#include "simhw/chassis.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t LOG_ENTRIES = 16;

// Every model of the catalogue that the chassis does not hold yet, each in
// a slot of its own after the chassis's, and one more behind a pin
// exerciser card.
void add_every_model(sim_chassis_desc *desc)
{
    std::set<std::string> present;
    for (const sim_module_desc &m : desc->modules)
        present.insert(m.model);
    uint32_t slot = desc->slots;
    auto add = [&](const sim_model_row &row, bool pec) {
        sim_module_desc m;
        m.slot = ++slot;
        m.board_id = row.board_id_lo;
        m.revision = row.revision_lo;
        m.model = row.name;
        m.pec = pec;
        m.eeprom = sim_chassis_eeprom(m.board_id, m.revision, m.port_codes);
        std::string error;
        if (sim_model_check(&m, &error) < 0) {
            fprintf(stderr, "model %s: %s\n", row.name, error.c_str());
            abort();
        }
        desc->modules.push_back(std::move(m));
    };
    for (const sim_model_row *row = sim_model_catalogue; row->name; row++)
        if (!present.count(row->name))
            add(*row, false);
    for (const sim_model_row *row = sim_model_catalogue; row->name; row++)
        if (std::string(row->name) == "test_card")
            add(*row, true);
    desc->slots = slot;
}

// The default chassis with every model of the catalogue placed, and an
// SPI chip and a multiplexer added, so that requests reach more than
// EEPROMs.
bool build_board(void)
{
    sim_private_ipc();
    sim_begin();
    sim_log_limit(LOG_ENTRIES);
    sim_chassis_desc desc;
    sim_chassis_default(&desc);
    add_every_model(&desc);
    std::vector<std::string> unplaced;
    sim_chassis_build(desc, &unplaced);
    for (const std::string &u : unplaced) {
        fprintf(stderr, "not placed: %s\n", u.c_str());
        abort();
    }
    sim_spi_chip(0, sim_regfile(256));
    sim_spi_chip(2, sim_eeprom(256, false, 16));
    auto mux = std::make_shared<sim_mux>();
    sim_attach(&mux->buses[1], 0x51, sim_eeprom(512, true, 32));
    sim_attach(sim_target(TARGET_BACKPLANE), 0x70, mux);
    const i2c_driver *drivers[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
    i2c_probe(drivers);
    return true;
}

// The connection the requests arrive on: an open socket (so the client has
// not gone) with an IPv4 peer address.
tcp_link *peer(void)
{
    static tcp_link link;
    static int ends[2] = {-1, -1};
    if (ends[0] < 0) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            abort();
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        memcpy(&link.addr, &in, sizeof in);
        link.addr_len = sizeof in;
        link.fd = ends[0];
    }
    return &link;
}

// Time does not pass in a fuzz run: an interrupt wait is cut to a poll,
// except the wait for no line for ever, which must be refused.
void no_waiting(std::vector<uint8_t> *msg)
{
    if (msg->size() < IBRIDGE_DATA_OFFSET || (*msg)[2] != IBRIDGE_T_IRQ)
        return;
    ibridge_sub s;
    ibridge_sub_get(msg->data() + IBRIDGE_HDR_LEN, &s);
    if (s.offset == 0 && static_cast<int32_t>(s.flags) < 0)
        return;
    s.flags = 0;
    ibridge_sub_put(msg->data() + IBRIDGE_HDR_LEN, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = build_board();
    (void)ready;
    tcp_link *link = peer();
    std::vector<uint8_t> msg, out;
    while (size > 0) {
        int frame = ibridge_frame_size(data, size);
        if (frame <= 0 || static_cast<size_t>(frame) > size)
            break;  // the server waits for more, or closes on a bad header
        if (unpack_packet(data, static_cast<size_t>(frame), &msg) != frame)
            break;
        data += frame;
        size -= static_cast<size_t>(frame);
        no_waiting(&msg);
        // A reply has the length its request's header gives, a refusal of
        // a message shorter than a header that of a header.
        size_t want = msg.size() < IBRIDGE_HDR_LEN ? IBRIDGE_HDR_LEN
                                                   : IBRIDGE_HDR_LEN + get_be16(msg.data() + 11);
        int reply = ibridge_inbound(link, &msg, msg.size());
        if (reply < 0)
            continue;  // the server closes this connection; the next one starts afresh
        if (static_cast<size_t>(reply) != want || msg.size() < want)
            abort();
        out.resize(pack_overhead(static_cast<size_t>(reply)));
        uint8_t *start;
        size_t left;
        if (pack_packet(msg.data(), static_cast<size_t>(reply), out.data(), out.size(), &start, &left) <= 0 ||
            left)
            continue;  // closed as well: the reply cannot be framed
    }
    return 0;
}
