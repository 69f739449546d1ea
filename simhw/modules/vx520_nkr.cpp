// Model of the 10G demarcation switch module: the service-module model
// with the module's own objects, its remote units, a GetAdmin answer in
// two parts and remote loopbacks that follow the settings.
#include "simhw/modules/vx520_nkr.h"

#include "simhw/modules/catalogue.h"

#include <string>
#include <vector>

namespace {

// Values compared with a parsed transaction's select field. SEL_GET_OPER_DIFF also tags the
// reports this model sends by itself: the settings after a greeting and the echo of a commit.
constexpr uint32_t SEL_GET_ADMIN = 1, SEL_GET_OPER_DIFF = 3, SEL_SET_COMMIT = 9, SEL_GREET = 11;
constexpr uint32_t CHANNEL_UP = 3, CHANNEL_DOWN = 1;
constexpr uint32_t OFF = 2, ON = 3;
constexpr uint32_t PORTS = 10, LED_ROWS = 22;
constexpr uint32_t XFP_ID = 6, SFP_ID = 3;  // SFF identifier bytes
constexpr uint32_t OID_CARD_RESET = 0x01000009;
constexpr uint32_t MODE_TRUNK_UNITS = 1, MODE_SFP_UNITS = 2;

// The factors leave the last three digits free for a port, LED or row number. Chassis 2, slot 5
// gives 205000, and its port 3 is 205003.
uint32_t unit_index(uint32_t chassis, uint32_t slot) { return chassis * 100000 + slot * 1000; }

// The bytes carry no terminating NUL, so the length of the vector is the length of the text.
std::vector<uint8_t> text_of(const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); }

// The fallback applies only when the name is absent. A parameter given as 0 is returned as 0,
// which is how "greet" 0 differs from no "greet" at all.
uint32_t param(const sim_module_desc &d, const char *name, uint32_t fallback)
{
    auto it = d.params.find(name);
    return it == d.params.end() ? fallback : it->second;
}

// Read in two places: among the settings in force after a greeting, and as the second part of a
// GetAdmin answer. An id added here shows up in both and needs a value in seed_unit.
constexpr uint32_t VLAN_IDS[] = {SIM_NKR_OID_VID_LIST, 0x18000005, 0x18000006, 0x18000007, 0x18000009};
// Port settings, reported as operational values after a greeting.
constexpr uint32_t PORT_SETTING_IDS[] = {0x03000007, 0x03000009, 0x0300000d, 0x0300000e,
                                         0x0300000f, 0x03000010, SIM_NKR_OID_REMOTE_LOOPBACK,
                                         0x03000031, 0x0300004c, 0x03002713, 0x0300277b};

// The remote service unit's objects.
constexpr uint32_t UNIT_PORTS = 4, UNIT_LEDS = 11;
// Each id here is given a value for each of the four ports in seed_service_unit; keep the two in
// step when adding one.
constexpr uint32_t UNIT_PORT_IDS[] = {0x0300000e, 0x03000006, 0x03000009, 0x03000008, 0x03000007,
                                      0x03000010, 0x03000039, 0x0300003f, 0x03000032, 0x0300004c,
                                      0x03002711, 0x0300000a, 0x0300000b, 0x0300002c};
constexpr uint32_t UNIT_SL_IDS[] = {SIM_NKR_OID_SL_ACTION, 0x12000003, 0x12000004, 0x12000005};

// The module and its trunk far end use chassis 1 and 2, while sim_nkr_unit_index starts at chassis
// 4: SFP port 1 in slot 5 is 405000. Dividing by 100000 therefore tells the two kinds apart.
bool is_unit(uint32_t base) { return base / 100000 > 3; }

struct vx520_nkr_module : sim_vkr_module {
    explicit vx520_nkr_module(uint32_t slot) : sim_vkr_module(slot) {}

    // What a remote unit reports after a greeting: its switches, LEDs and
    // ports, then its settings in force.
    void report_unit(uint32_t base)
    {
        std::vector<std::pair<uint32_t, uint32_t>> named = {{SIM_NKR_OID_DIP, base}, {0x01000004, base},
                                                            {0x01002717, base}};
        for (uint32_t n = 1; n <= UNIT_LEDS; n++)
            named.push_back({0x02000004, base + n});
        // Settings are gathered apart from the named objects because they go out under a different
        // selector. Four ports with 14 port ids and 4 loopback ids each make 72 entries.
        std::vector<std::pair<uint32_t, uint32_t>> settings;
        for (uint32_t p = 1; p <= UNIT_PORTS; p++) {
            for (uint32_t id : UNIT_PORT_IDS)
                settings.push_back({id, base + p});
            for (uint32_t id : UNIT_SL_IDS)
                settings.push_back({id, base + p});
        }
        report(named);
        report(settings, SEL_GET_OPER_DIFF);
    }

    // What the module reports after a greeting of the unit at `base`: its
    // switches, channels, LEDs and ports, then its settings in force.
    void report_status(uint32_t base)
    {
        std::vector<std::pair<uint32_t, uint32_t>> named = {
            {SIM_NKR_OID_DIP, base}, {0x01000008, base}, {0x01000004, base}, {0x01000007, base}, {0x01002717, base}};
        // Each row has two objects, the LED's value and its label, both numbered from 1.
        for (uint32_t n = 1; n <= LED_ROWS; n++) {
            named.push_back({0x02000004, base + n});
            named.push_back({0x02000005, base + n});
        }
        // These two settings belong to the whole module, so they are indexed by the base itself;
        // the loop below adds those indexed by port.
        std::vector<std::pair<uint32_t, uint32_t>> settings = {{SIM_NKR_OID_AGING_TIME, base},
                                                               {SIM_NKR_OID_MANAGEMENT_VID, base}};
        for (uint32_t p = 1; p <= PORTS; p++) {
            for (uint32_t id : {SIM_NKR_OID_CHNL_STATE, 0x07000003u, SIM_NKR_OID_USER_OAM, 0x03000006u, 0x04000002u})
                named.push_back({id, base + p});
            for (uint32_t id : PORT_SETTING_IDS)
                settings.push_back({id, base + p});
            for (uint32_t id : VLAN_IDS)
                settings.push_back({id, base + p});
        }
        report(named);
        report(settings, SEL_GET_OPER_DIFF);
    }

    // Lets the base class handle the message, then parses the same bytes again to add what this
    // module sends on top: status after a greeting, a second GetAdmin part and the echo of
    // committed settings.
    void delivered(const std::vector<uint8_t> &msg) override
    {
        // Must be taken before the base class runs, as growth of the queue is the only sign used
        // here that the message was answered. A greeting left unanswered brings no status reports.
        size_t answers = pending.size();
        sim_vkr_module::delivered(msg);
        std::vector<sim_vkr_transaction> ts;
        std::vector<std::string> texts;
        sim_vkr_parse(msg, &ts, &texts);
        for (const sim_vkr_transaction &t : ts) {
            bool answered = pending.size() > answers;
            // Rounds the first object's index down to its unit, so 405003 becomes 405000. A
            // transaction without objects gives 0, which is_unit treats as not being a remote
            // unit.
            uint32_t base = t.objects.empty() ? 0 : t.objects[0].index / 1000 * 1000;
            if (t.select == SEL_GREET && answered) {
                if (is_unit(base))
                    report_unit(base);
                else
                    report_status(base);
            }
            // The module answers GetAdmin in two parts, the second with the
            // VLAN forwarding values.
            if (t.select == SEL_GET_ADMIN && answered && !is_unit(base)) {
                std::vector<std::pair<uint32_t, uint32_t>> vlan;
                for (uint32_t p = 1; p <= PORTS; p++)
                    for (uint32_t id : VLAN_IDS)
                        vlan.push_back({id, base + p});
                report(vlan, SEL_GET_ADMIN);
            }
            if (t.select != SEL_SET_COMMIT)
                continue;
            // A setting is in force at once: it comes back as an oper diff.
            std::vector<std::pair<uint32_t, uint32_t>> changed;
            // A card reset is not echoed, and a commit holding nothing else sends no diff. Only id
            // and index are collected, without the values from the message.
            for (const sim_vkr_item &o : t.objects)
                if (o.id != OID_CARD_RESET)
                    changed.push_back({o.id, o.index});
            if (!changed.empty())
                report(changed, SEL_GET_OPER_DIFF);
        }
    }
};

}  // namespace

// Fills in one demarcation switch, either the module itself or its far end behind a trunk. Bit p -
// 1 of channels decides whether port p starts with its channel up.
void sim_vx520_nkr_card::seed_unit(sim_vkr_module *m, uint32_t base, uint32_t mode, uint32_t channels)
{
    m->set_bytes(0x01000004, base, text_of("10G Demarcation Switch"));
    m->set_bytes(0x01000007, base, text_of("C3"));
    m->set_bytes(0x01002717, base, text_of("1.6.2"));
    m->set(0x01000008, base, 5);
    m->set_bytes(SIM_NKR_OID_DIP, base, {static_cast<uint8_t>(mode & 3), 0x00});
    m->set(0x01002713, base, param(desc, "configured", 0));
    m->set(0x01002716, base, PORTS);
    // Two calls on one object with their flags swapped, so it starts with two differing values,
    // 300 and 280. Merging them would lose that difference.
    m->set(SIM_NKR_OID_AGING_TIME, base, 300, true, false);
    m->set(SIM_NKR_OID_AGING_TIME, base, 280, false, true);
    m->set(SIM_NKR_OID_MANAGEMENT_VID, base, 100);
    m->set(SIM_NKR_OID_IP_ADDRESS, base + 1, 0);
    for (uint32_t n = 1; n <= LED_ROWS; n++) {
        m->set(0x02000004, base + n, n);
        // Labels count from 0 while indexes count from 1: index 1 reads "row 0" and index 22 reads
        // "row 21".
        m->set_bytes(0x02000005, base + n, text_of("row " + std::to_string(n - 1)));
    }
    for (uint32_t p = 1; p <= PORTS; p++) {
        uint32_t index = base + p;
        // With channels 0x5, ports 1 and 3 are up and the others down.
        bool up = (channels >> (p - 1)) & 1;
        m->set(SIM_NKR_OID_CHNL_STATE, index, up ? CHANNEL_UP : CHANNEL_DOWN);
        m->set(0x07000003, index, 0);
        m->set(SIM_NKR_OID_USER_OAM, index, 2);
        m->set(0x03000006, index, 2);
        m->set(0x0300000e, index, ON);
        // Here and below, p <= 2 picks out the XFP trunk ports, which start with other values than
        // the SFP ports.
        m->set(0x03000007, index, p <= 2 ? 1 : ON);
        m->set(0x03000009, index, p <= 2 ? 5 : 4);
        m->set(0x0300000d, index, OFF);
        m->set(SIM_NKR_OID_REMOTE_LOOPBACK, index, OFF);
        m->set(0x0300000f, index, p == 1 ? ON : OFF);
        m->set(0x03000010, index, p <= 2 ? 1 : OFF);
        m->set(0x03000031, index, OFF);
        m->set(0x0300004c, index, p == 1 ? ON : OFF);
        m->set(0x03002713, index, OFF);
        m->set(0x0300277b, index, OFF);
        m->set_bytes(SIM_NKR_OID_VID_LIST, index, {});
        m->set(0x18000005, index, 1);
        m->set(0x18000006, index, 0);
        m->set(0x18000007, index, OFF);
        m->set(0x18000009, index, OFF);
        m->set_bytes(0x04000002, index, sim_vkr_vendor_block(p <= 2 ? XFP_ID : SFP_ID, "PLUG-" + std::to_string(p)));
    }
}

void sim_vx520_nkr_card::seed_service_unit(sim_vkr_module *m, uint32_t base)
{
    m->set_bytes(0x01000004, base, text_of("Remote Service Unit"));
    m->set_bytes(0x01002717, base, text_of("2.1.0"));
    // SW2 first, then SW1: mode 2 with the CPE switch, 1000Base-X.
    uint8_t sw1 = param(desc, "unit_cpe", 1) ? SIM_NKR_UNIT_SW1_CPE : 0x00;
    m->set_bytes(SIM_NKR_OID_DIP, base, {0x00, sw1});
    m->set(0x01002713, base, 1);
    for (uint32_t n = 1; n <= UNIT_LEDS; n++)
        m->set(0x02000004, base + n, 2);
    for (uint32_t p = 1; p <= UNIT_PORTS; p++) {
        uint32_t index = base + p;
        bool copper = p == UNIT_PORTS;
        m->set(0x0300000e, index, ON);
        // Ports 1 and 4 start with 4, ports 2 and 3 with 1.
        m->set(0x03000006, index, p == 1 || copper ? 4 : 1);
        m->set(0x03000009, index, copper ? 3 : 4);
        m->set(0x03000008, index, 3);
        m->set(0x03000007, index, copper ? ON : OFF);
        m->set(0x03000010, index, OFF);
        m->set(0x03000039, index, OFF);
        m->set(0x0300003f, index, copper ? 4 : 0);
        m->set_bytes(0x03000032, index, {0x2F});
        m->set(0x0300004c, index, p == 4 ? ON : OFF);
        m->set(0x03002711, index, 0);
        m->set(0x0300000a, index, OFF);
        m->set(0x0300000b, index, OFF);
        m->set(0x0300002c, index, ON);
        m->set(SIM_NKR_OID_SL_ACTION, index, OFF);
        m->set(0x12000003, index, OFF);
        m->set_bytes(0x12000004, index, {0, 0, 0, 0, 0, 0});
        m->set(0x12000005, index, 0);
    }
}

void sim_vx520_nkr_card::seed(sim_vkr_module *m)
{
    // The base class seeds first, so the module's own values are set on top of its values.
    sim_vkr_card::seed(m);
    uint32_t mode = param(desc, "mode", 0);
    uint32_t channels = param(desc, "channels", 0);
    seed_unit(m, unit_index(1, slot), mode, channels);
    // A trunk's far end is a copy of this module; an SFP port's a service unit.
    if (mode == MODE_TRUNK_UNITS && (channels & 1))
        seed_unit(m, unit_index(2, slot), mode, 1);
    // The unit numbering counts slots from slot - 2, which reaches 1 only at slot 3.
    if (mode == MODE_SFP_UNITS && slot > 2) {
        // SFP port n is module port n + 2, so its channel is bit n + 1: unit 1 sits behind port 3
        // and needs bit 2. Ports whose channel is down get no unit.
        for (uint32_t n = 1; n <= 8; n++) {
            if (!((channels >> (n + 1)) & 1))
                continue;
            seed_service_unit(m, sim_nkr_unit_index(slot, n));
        }
    }
    // Without the parameter the module answers; only an explicit 0 sets the count of unanswered
    // messages to its maximum.
    if (!param(desc, "greet", 1))
        m->vfaults.unanswered = UINT32_MAX;
}

// Seeding needs the slot number for its indexes and comes before the module is put on the bus, so
// the first access finds the objects filled in. Each placing builds a new module, and values set
// in the previous one are not carried over.
void sim_vx520_nkr_card::place(void)
{
    vkr = std::make_shared<vx520_nkr_module>(slot);
    seed(vkr.get());
    sim_si2c_place(desc, vkr);
}

std::unique_ptr<sim_module> sim_vx520_nkr_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_nkr_card>(d);
}

// The cast also yields null when the slot holds another kind of module, so callers must check the
// result even for an occupied slot.
sim_vx520_nkr_card *sim_vx520_nkr_of_slot(uint32_t slot)
{
    return dynamic_cast<sim_vx520_nkr_card *>(sim_slot_module(slot));
}
