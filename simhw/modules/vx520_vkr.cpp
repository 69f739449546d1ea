// Model of the 10G service module: the service-module model with the
// module's own objects, its remote units and what its settings do.
#include "simhw/modules/vx520_vkr.h"

#include "simhw/model_json.h"
#include "simhw/modules/catalogue.h"

#include <string>

namespace {

constexpr uint32_t SEL_GET_OPER_DIFF = 3, SEL_SET_COMMIT = 9, SEL_GREET = 11;
constexpr uint32_t CHANNEL_UP = 3, CHANNEL_DOWN = 1;
constexpr uint32_t TG_STOP = 3, MEASURE_STOP = 4;
constexpr uint32_t RESET_COLD = 5;
constexpr uint32_t LED_ROWS = 10;
constexpr uint32_t PORTS = 4;
constexpr uint32_t XFP_ID = 6, SFP_ID = 3;  // SFF identifier bytes
constexpr uint32_t OID_PORT_LOOPBACK = 0x0300000d, OID_SELECT_LINK = 0x0300000f, OID_LPBK_ACTION = 0x03002778;
constexpr uint32_t OID_PREFERRED_XFP = 0x01002711;
constexpr uint32_t SELECT_STANDBY = 2, SELECT_ACTIVE = 3;

// Leaves room below 1000 for a port, channel or LED row to be added: chassis 2, slot 5 is 205000,
// and its port 3 is 205003.
uint32_t unit_index(uint32_t chassis, uint32_t slot) { return chassis * 100000 + slot * 1000; }

std::vector<uint8_t> text_of(const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); }

uint32_t param(const sim_module_desc &d, const char *name, uint32_t fallback)
{
    auto it = d.params.find(name);
    return it == d.params.end() ? fallback : it->second;
}

// The service-module model that also acts on what the 10G module's
// settings and greetings mean.
struct vx520_vkr_module : sim_vkr_module {
    // A plain back pointer: the card holds this object through a shared pointer, so the card has
    // to outlive any message delivered here.
    sim_vx520_vkr_card *card;

    vx520_vkr_module(uint32_t slot, sim_vx520_vkr_card *c) : sim_vkr_module(slot), card(c) {}

    void delivered(const std::vector<uint8_t> &msg) override
    {
        // Taken before the base class handles the message, so that growth of the queue shows that
        // an answer was queued. A greeting left unanswered thus brings no status report.
        size_t answers = pending.size();
        sim_vkr_module::delivered(msg);
        std::vector<sim_vkr_transaction> ts;
        std::vector<std::string> texts;
        sim_vkr_parse(msg, &ts, &texts);
        for (const sim_vkr_transaction &t : ts) {
            // The first object's index names the unit greeted, so a far unit's greeting is
            // followed by that unit's status; a greeting without objects has no unit to report.
            if (t.select == SEL_GREET && pending.size() > answers && !t.objects.empty())
                card->report_status(t.objects[0].index);
            if (t.select == SEL_SET_COMMIT)
                committed(t);
        }
    }

    void committed(const sim_vkr_transaction &t)
    {
        // Holds only id and index pairs, not values, so a value derived below must be set before
        // the single report at the end.
        std::vector<std::pair<uint32_t, uint32_t>> changed;
        for (const sim_vkr_item &o : t.objects) {
            // A cold reset: the module is gone for a while.
            if (o.id == SIM_VKR_OID_CARD_RESET) {
                // Only value 5 addressed to chassis 1 of this slot counts as a reset of the
                // module. Any other reset item is passed over, and none is echoed in the oper
                // diff.
                if (o.number() == RESET_COLD && o.index == unit_index(1, slot)) {
                    card->resets++;
                    vfaults.unanswered += card->reset_silence;
                }
                continue;
            }
            changed.push_back({o.id, o.index});
            // The port's loopback follows its loopback action; the XFP port
            // preferred is the active one, the other stands by.
            if (o.id == OID_LPBK_ACTION) {
                set(OID_PORT_LOOPBACK, o.index, o.number());
                changed.push_back({OID_PORT_LOOPBACK, o.index});
            }
            // The item's index is the unit's, and the two XFP ports lie at +1 and +2. A value of 2
            // makes port 1 standby and port 2 active; a value that is neither 1 nor 2 leaves both
            // on standby.
            if (o.id == OID_PREFERRED_XFP) {
                for (uint32_t p = 1; p <= 2; p++) {
                    set(OID_SELECT_LINK, o.index + p, o.number() == p ? SELECT_ACTIVE : SELECT_STANDBY);
                    changed.push_back({OID_SELECT_LINK, o.index + p});
                }
            }
        }
        // Settings are operational values: they come back as an oper diff.
        if (!changed.empty())
            report(changed, SEL_GET_OPER_DIFF);
    }
};

}  // namespace

// Fills one unit's objects, near or far alike, from the base index alone. Ports, channels and LED
// rows reuse the same small offsets from the base and are told apart by their object ids.
void sim_vx520_vkr_card::seed_unit(sim_vkr_module *m, uint32_t base, uint32_t mode, bool channel1, bool channel2)
{
    bool generator = param(desc, "generator", 1) != 0;
    m->set_bytes(0x01000004, base, text_of("10G Service Module"));
    // The division recovers the chassis, so base 205000 is named "unit-2".
    m->set_bytes(0x0100000a, base, text_of("unit-" + std::to_string(base / 100000)));
    m->set_bytes(0x01000007, base, text_of("A1"));
    m->set_bytes(0x01002717, base, text_of("2.4.0"));
    m->set(0x01000008, base, 3);
    // The first byte carries the mode's low three bits, the second stays 0.
    m->set_bytes(SIM_VKR_OID_DIP, base, {static_cast<uint8_t>(mode & 7), 0x00});
    m->set(SIM_VKR_OID_NM_CONFIGURED, base, param(desc, "configured", 0));
    m->set(0x01002716, base, 2);
    bool up[2] = {channel1, channel2};
    // Channels count from 1 in the object index but from 0 in the array, hence c - 1.
    for (uint32_t c = 1; c <= 2; c++) {
        m->set(SIM_VKR_OID_CHNL_STATE, base + c, up[c - 1] ? CHANNEL_UP : CHANNEL_DOWN);
        m->set(SIM_VKR_OID_CHNL_FLAGS, base + c, 0);
        m->set(SIM_VKR_OID_USER_OAM, base + c, 2);
    }
    // Rows are numbered from 1 but their texts from 0, so index base + 1 reads "row 0" and base +
    // 10 reads "row 9".
    for (uint32_t n = 1; n <= LED_ROWS; n++) {
        m->set(0x02000004, base + n, n);
        m->set_bytes(0x02000005, base + n, text_of("row " + std::to_string(n - 1)));
    }
    for (uint32_t p = 1; p <= PORTS; p++) {
        uint32_t index = base + p;
        m->set(0x03000006, index, 2);
        m->set(0x0300000e, index, 3);
        m->set(0x03000010, index, 2);
        m->set(0x03002711, index, 10000);
        m->set_bytes(0x04000002, index, sim_vkr_vendor_block(p <= 2 ? XFP_ID : SFP_ID, "PLUG-" + std::to_string(p)));
        // Each counter gets a value of its own within the unit, so a mixed-up port or id shows:
        // port 2, id 0x05000004, base 105000 gives 107004. The ids end at 0x41, well under the
        // step of 1000 between ports.
        for (uint32_t a = 0x04; a <= 0x41; a++)
            m->set_bytes(0x05000000 | a, index, sim_vkr_u64(uint64_t{p} * 1000 + a + base));
        // With "generator" 0 the port gets no generator, performance-monitor or loss-gain objects
        // from here on; everything seeded above stays.
        if (!generator)
            continue;
        // The three actions start at their stop values, which are 3 for the generator but 4 for
        // the two measurements.
        m->set(SIM_VKR_OID_TG_ACTION, index, TG_STOP);
        m->set(0x0a000002, index, 64);
        for (uint32_t id : {0x0a000003u, 0x0a000005u, 0x0a00000au, 0x0a00000bu, 0x0a00000cu, 0x0a00000eu})
            m->set(id, index, 2);
        m->set(0x0a000004, index, 1000);
        m->set(0x0a000006, index, 12);
        m->set_bytes(0x0a00000d, index, {0xA5, 0xA5, 0xA5, 0xA5});
        m->set(SIM_VKR_OID_PM_ACTION, index, MEASURE_STOP);
        m->set(0x0c000003, index, 128);
        m->set(0x0c000004, index, 60);
        m->set(SIM_VKR_OID_LGA_ACTION, index, MEASURE_STOP);
        m->set(0x0b000002, index, 15);
    }
}

void sim_vx520_vkr_card::seed(sim_vkr_module *m)
{
    sim_vkr_card::seed(m);
    uint32_t mode = param(desc, "mode", 0);
    // Only a central-office module runs management channels to far units.
    bool ch1 = (mode == 0 || mode == 2) && param(desc, "channel1", 1) != 0;
    // Channel 2 needs mode 2 and starts down unless "channel2" is set, whereas channel 1 starts up
    // in modes 0 and 2 unless "channel1" is 0.
    bool ch2 = mode == 2 && param(desc, "channel2", 0) != 0;
    seed_unit(m, unit_index(1, slot), mode, ch1, ch2);
    // The far units of a central-office module are customer ends.
    uint32_t far = param(desc, "remote_mode", 4);
    // Far units depend on the mode alone, not on the channel parameters: in mode 2 chassis 3 is
    // filled even while the near channel 2 is down. Their own channel 1 starts up.
    if (mode == 0 || mode == 2)
        seed_unit(m, unit_index(2, slot), far, true, false);
    if (mode == 2)
        seed_unit(m, unit_index(3, slot), far, true, false);
    // The count of requests to leave unanswered starts at its largest value; while it lasts,
    // delivered() sees no answer queued and sends no status.
    if (!param(desc, "greet", 1))
        m->vfaults.unanswered = UINT32_MAX;
}

void sim_vx520_vkr_card::place(void)
{
    // Each placement builds a fresh object store and seeds it before handing it to the bus, so the
    // first request finds it filled. The reset count belongs to the card and carries over.
    vkr = std::make_shared<vx520_vkr_module>(slot, this);
    seed(vkr.get());
    sim_si2c_place(desc, vkr);
}

// Sends two reports: 39 objects describing the unit with the default selector, then 20 settings,
// five for each port, as an oper diff. Objects added to seed_unit() are not reported here unless
// they are listed too.
void sim_vx520_vkr_card::report_status(uint32_t base)
{
    std::vector<std::pair<uint32_t, uint32_t>> named = {{SIM_VKR_OID_DIP, base}, {0x01000008, base}, {0x01000004, base},
                                                        {0x01000007, base}, {0x01002717, base}};
    for (uint32_t c = 1; c <= 2; c++)
        for (uint32_t id : {SIM_VKR_OID_CHNL_STATE, SIM_VKR_OID_CHNL_FLAGS, SIM_VKR_OID_USER_OAM})
            named.push_back({id, base + c});
    for (uint32_t n = 1; n <= LED_ROWS; n++) {
        named.push_back({0x02000004, base + n});
        named.push_back({0x02000005, base + n});
    }
    std::vector<std::pair<uint32_t, uint32_t>> settings;
    for (uint32_t p = 1; p <= PORTS; p++) {
        for (uint32_t id : {0x03000006u, 0x04000002u})
            named.push_back({id, base + p});
        for (uint32_t id : {0x0300000eu, 0x03000010u, SIM_VKR_OID_TG_ACTION, SIM_VKR_OID_PM_ACTION,
                            SIM_VKR_OID_LGA_ACTION})
            settings.push_back({id, base + p});
    }
    vkr->report(named);
    vkr->report(settings, SEL_GET_OPER_DIFF);
}

int sim_vx520_vkr_card::request(const std::string &text, std::string *reply, std::string *error)
{
    const sim_json_request req = sim_json_read(text);
    const std::string action = req.text("action");
    // Before the module is placed there is nothing to count, so the request falls through to the
    // base class.
    if (action == "commits" && vkr) {
        *reply = sim_json_object({{"commits", taken(SEL_SET_COMMIT)}, {"resets", sim_json_number(resets)}});
        return 0;
    }
    if (action != "channel")
        return sim_vkr_card::request(text, reply, error);
    // {"action": "channel", "channel": 1, "state": 3, "flags": 128, "chassis": 1}:
    // a management channel's state and flags, reported at once.
    auto number = [&](const char *key, uint32_t fallback, uint32_t hi, uint32_t *out) {
        uint64_t n = 0;
        // A missing key takes the fallback, while a present one must be an unsigned number no
        // greater than hi. Zero passes, so channel and chassis are checked for it by the caller.
        if (!req.member(key)) {
            *out = fallback;
            return true;
        }
        if (!req.unsigned_number(key, &n) || n > hi)
            return false;
        *out = static_cast<uint32_t>(n);
        return true;
    };
    uint32_t channel = 0, state = 0, flags = 0, chassis = 0;
    // Channel falls back to 0, which is refused, so it must be given; state defaults to up, flags
    // to 0 and chassis to 1. All checks come before the first change, so a refused request leaves
    // the objects as they were.
    if (!vkr || !number("channel", 0, 2, &channel) || channel == 0 || !number("state", CHANNEL_UP, 255, &state) ||
        !number("flags", 0, 255, &flags) || !number("chassis", 1, 3, &chassis) || chassis == 0) {
        *error = "channel: channel 1-2, state and flags 0-255, chassis 1-3";
        return -1;
    }
    // For chassis 2, slot 5 and channel 1 this is 205001, the index seed_unit() uses for that
    // channel.
    uint32_t index = unit_index(chassis, slot) + channel;
    // Both values are stored before the report, which is given only ids and indexes. The channel's
    // other end is not touched.
    vkr->set(SIM_VKR_OID_CHNL_STATE, index, state);
    vkr->set(SIM_VKR_OID_CHNL_FLAGS, index, flags);
    vkr->report({{SIM_VKR_OID_CHNL_STATE, index}, {SIM_VKR_OID_CHNL_FLAGS, index}});
    *reply = "{}";
    return 0;
}

std::unique_ptr<sim_module> sim_vx520_vkr_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_vkr_card>(d);
}

sim_vx520_vkr_card *sim_vx520_vkr_of_slot(uint32_t slot)
{
    // The cast gives null when the slot holds another kind of module or none, so callers must test
    // the result.
    return dynamic_cast<sim_vx520_vkr_card *>(sim_slot_module(slot));
}
