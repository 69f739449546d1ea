// The sweep: on each chassis description, sbtd on simchassis driven as a
// client drives it.  Every configurable object the schema puts in a plugged
// element's rows (and in the ifIndex tables at its ifIndex) is offered to
// sbtd at SET_OP_SUPPORTED and SET_OP_CHECK with the values the schema
// allows; what sbtd supports there is the element's writable object.  Each
// is judged on its own, in the state the ones before it left: committed
// with a valid value CHECK still takes, it must read back as admin and,
// within four poll passes once the modules' waiting reports are fetched,
// as oper; its effect is looked for in the model (a byte of its memories
// or an object of its commit log) and counted in the report; a value still refused at SUPPORTED or CHECK must be refused at
// COMMIT with nothing sent and nothing stored; then its former value goes
// back.  Every configurable object reads as admin and oper without a
// warning naming it.
#include "e2e_kit.h"

#include "libtagtree/location.h"
#include "libtagtree/tablecache.h"
#include "libtagtree/tagtree.h"

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

namespace {

using json = nlohmann::json;

constexpr int SW_SET_SUPPORTED = 0, SW_SET_CHECK = 1, SW_SET_COMMIT = 3;
constexpr int SW_GET_ADMIN = 1, SW_GET_OPER = 3;
constexpr int SW_SYNC_PASS = 1, SW_SYNC_WRITEQ = 2;  // sync marker kinds
constexpr int SW_STATE_SETTLE_PASSES = 4;             // a reported state moving under a COMMIT
constexpr int SW_WRITEQ_BATCH = 16;  // queued jobs that run without waiting for the pass's window
constexpr int SW_OPER_POLL_MS = 100;  // oper read again this often while a pass is waited for
// A pass on busy cores can outlast the client's 40 s time-out: long waits
// are asked for in pieces the server answers well within it.
constexpr int SW_WAIT_PIECE_MS = 10000;
// Passes oper may take to follow once the service modules' reports waiting
// for the driver are all fetched (their reports of earlier settings come
// first, a few a pass): some converters' enable shows a pass or two late.
constexpr int SW_OPER_PASSES = 4;
constexpr size_t SW_MEMORY_MAX = 64 * 1024;  // larger memories (flash images) are not compared
constexpr int SW_ENUM_CANDIDATES = 40;
constexpr int SIM_SLOTS_MAX = 21;
constexpr int SW_VIRTUAL_SLOTS = 3;  // slots a wide module spans left of its own
// The ports of one module share their driver: the first of each slot are
// swept, which keeps a chassis of 36-port cards to a minute or two.
constexpr int SW_PORTS_PER_SLOT = 4;

// Objects whose effect no model can show, by name ("*" ends a stem) and,
// where only some families keep it so, the families' models ("|" between
// them; a port is its module's); the reason is the report's.  Commands are
// committed but read back as idle; what no driver takes is judged as any
// other but has no effect to look for.
enum Handling { NOT_COMMITTED, STORE_ONLY, COMMAND, KEPT };
struct Unobservable {
    const char *name;
    Handling handling;
    const char *reason;
    const char *families = nullptr;
};
constexpr const char *SW_NEXT_POLL = "a register bit the module's next poll writes, while oper reads the "
                                    "driver's image at once: seen when that pass comes before the sweep looks";
constexpr const char *SW_NOT_TOLD_APART = "moved nothing at once; the next pass moved its model for it and "
                                         "another object of the batch together: not told apart";
constexpr Unobservable unobservable[] = {
    {"tqsTorvSlotReset", NOT_COMMITTED, "restarts the module: the sweep would lose its element"},
    {"tqsTorvChassisResetAllModules", NOT_COMMITTED, "restarts every module: the sweep would lose its elements"},
    // The module is plugged out and in again at the next pass (the
    // management module's mark is the chassis's: every slot is).
    {"tqsTorvSlotClearType", NOT_COMMITTED, "clears the recorded type: the module is plugged in again, the sweep "
                                            "would lose its elements"},
    {"tqsTorvSlotFirmwareLoad", NOT_COMMITTED, "starts a firmware load (the load tests cover it)"},
    {"tqsTorvPortFirmwareLoad", NOT_COMMITTED, "starts a firmware load (the load tests cover it)"},
    {"tqsTorvSlotNVArea*", NOT_COMMITTED, "writes the module's NV area: a load, not a setting"},
    {"tqsTorvPortNVArea*", NOT_COMMITTED, "writes the port's NV area: a load, not a setting"},
    {"tqsTorvChassisName", STORE_ONLY, "a name: kept by the store and the tables only"},
    {"tqsTorvSlotName", STORE_ONLY, "a name: kept by the store and the tables only"},
    {"tqsTorvPortName", STORE_ONLY, "a name: kept by the store and the tables only"},
    {"tqsTrapIf*", STORE_ONLY, "trap selection: kept by the daemon, no module takes it"},
    {"tqsTorvChassisEnable*", KEPT, "no driver takes it: the store alone keeps it"},
    {"tqsTorvChassisLoopbackTimeout", KEPT, "no driver takes it: the store alone keeps it"},
    {"tqsTorvSlotConfiguration", KEPT, "no driver takes it: the store alone keeps it"},
    {"tqsTorvPortMaxPacketSize", KEPT, "no driver takes it: the store alone keeps it"},
    {"tqsTorvPortZoneIdAdmin", KEPT, "no driver takes it: the store alone keeps it"},
    {"tqsTorvPortZoneChassisAdmin", KEPT, "no driver takes it: the store alone keeps it"},
    {"tqsTorvPortZoneSlotAdmin", KEPT, "no driver takes it: the store alone keeps it"},
    {"tqsQcxLinkToggleGroupAction", NOT_COMMITTED, "starts the group's toggling, endless with the cards' own count "
                                                   "(0): its later settings would be refused while it runs"},
    {"*Action", COMMAND, "a command: runs and reads back idle"},
    {"*Refresh", COMMAND, "a command: re-reads the module, reads back idle"},
    {"*CountersState", COMMAND, "a command: clears counters, reads back idle"},
    {"*CrossConnect", COMMAND, "a command: clears the cross-connect, reads back operating"},
    {"*CableTestStatus", COMMAND, "a command: starts a cable test, reads back its progress"},
    {"tqsTorvSlotRmTrace", COMMAND, "a trace filter for the module's messages: shows in the log only"},
    {"tqsTorvSlotDebugCli", COMMAND, "a command: a console line for the module, reads back idle"},
    {"tqsSlaTrafficGen*", STORE_ONLY, "the generator's settings wait in the driver for its start: oper shows what "
                                      "the module runs"},
    {"tqsSlaPerfMon*", STORE_ONLY, "the monitor's settings wait in the driver for its start: oper shows what the "
                                   "module runs"},
    {"tqsTorvPortRMChassis", STORE_ONLY, "the far end's location as the operator records it: oper shows the far "
                                         "end linked"},
    {"tqsTorvPortRMSlot", STORE_ONLY, "the far end's location as the operator records it: oper shows the far end "
                                      "linked"},
    {"tqsTorvPortRMPort", STORE_ONLY, "the far end's location as the operator records it: oper shows the far end "
                                      "linked"},
    {"tqsTorvPortMappingType", STORE_ONLY, "the carrier ports have no mapping roles: the type is kept for the map's "
                                           "checks, oper reads open"},
    {"tqsPrbsGenPatternIndex", STORE_ONLY, "the pattern waits in the driver for the next start: oper shows the "
                                           "pattern running, none while stopped", "SIM-541|SIM-574|SIM-676"},
    {"tqsPrbsCheckPatternIndex", STORE_ONLY, "the pattern waits in the driver for the next start: oper shows the "
                                             "pattern running, none while stopped", "SIM-541|SIM-574|SIM-676"},
    {"tqsSlaLossGainInterval", STORE_ONLY, "the interval waits in the driver for the analyser's start: oper shows "
                                           "what the module runs"},
    // The management module (SIM-457): its copper ports' settings live in
    // the driver's image of the switch chip's control registers, which the
    // slot's next poll writes to the chip (ManagementPorts in the e2e tests
    // shows them arrive); oper reads that image at once.
    {"tqsTorvPortSpeed", KEPT, "written to the switch chip by the module's next poll, oper reads the driver's image at "
                               "once; 10 Mb/s forced is the chip's own setting while it negotiates", "SIM-457"},
    {"tqsTorvPortDuplex", KEPT, "written to the switch chip by the module's next poll, oper reads the driver's image "
                                "at once", "SIM-457"},
    {"tqsTorvPortEnableAdmin", KEPT, "written to the switch chip (and an SFP cage's FPGA register) by the module's "
                                     "next poll, oper reads the driver's image at once", "SIM-457"},
    {"tqsTorvPortMDIPinoutAdmin", KEPT, "written to the switch chip by the module's next poll, oper reads the "
                                        "driver's image at once", "SIM-457"},
    {"tqsTorvPortAutoNegotiation", KEPT, "written to the switch chip by the module's next poll, oper reads the "
                                         "driver's image at once", "SIM-457"},
    // The TLV service module and the YV modules.
    {"tqsEnskVkr*", KEPT, "the traffic generator's settings are stored until its start action sends them",
     "VX520NSKYVKQ"},
    {"tqsEnskPortSmartLoopback*", KEPT, "the smart loopback's settings are stored until its action sends them",
     "VX520NSKYVKQ|Remote Service Unit"},
    {"tqsEnskSlotPm*", KEPT, "sent only while the performance monitor runs: stored until its start",
     "VX520NSKYVKQ"},
    {"tqsEnskSlotManagementVid", KEPT, "sent only while the performance monitor runs: stored until its start",
     "VX520NSKYVKQ"},
    {"tqsTorvPortLIN", KEPT, "LIN is the module's: port 1 alone sends it, the other ports take it with no message",
     "VX520NSKYVKQ|SIM-375|SIM-419"},
    {"tqsTorvPortPreferred", KEPT, "only 3 acts, through the configuration block: 2 (the other user port) sends "
                                   "nothing", "VX520NSKYVKQ|SIM-375|SIM-419"},
    // The optical switch (585), the protection switch (UKVR) and the 40G
    // QSFP module (676).
    {"tqsTorvPortPreferred", KEPT, "inputs 1 and 2 share one preferred bit, which the next pass writes: one "
                                   "input's setting may be in force already by the other's", "SIM-585|VX520UKVR"},
    {"tqsTorvPortLIN", KEPT, "one LIN for every port in repeater mode: a port's setting may be in force already by "
                             "another port's", "SIM-676"},
    // The cross-connect chassis and its SFP carrier cards (SIM-386, SIM-449).
    {"tqsTorvChassisTemperature*", KEPT, "a limit of the chassis monitor's, which compares the temperature with "
                                         "the stored value: no module takes it", "chassis"},
    {"tqsTorvPortLIN", KEPT, "a bit of the card's register image: written with the card's next register access, in "
                             "the pass after the commit", "SIM-386|SIM-449"},
    {"tqsTorvPortToggleMode", KEPT, "a bit of the card's register image: written with the card's next register "
                                    "access, in the pass after the commit", "SIM-386|SIM-449"},
    // SIM-255, SIM-272, SIM-317, SIM-389, SIM-417, SIM-444: the setting
    // marks a register of the module's image, which the flush of the
    // module's next poll writes; oper reads the image at once.
    {"tqsTorvPortEnableAdmin", KEPT, SW_NEXT_POLL, "SIM-255|SIM-317|SIM-389|SIM-444"},
    {"tqsTorvPortLIN", KEPT, SW_NEXT_POLL, "SIM-255|SIM-317"},
    {"tqsTorvPortLoopback", KEPT, SW_NEXT_POLL, "SIM-272"},
    {"tqsTorvPortPreferred", KEPT, SW_NEXT_POLL, "SIM-389|SIM-444"},
    {"tqsTorvPortRedundantTxMode", KEPT, SW_NEXT_POLL, "SIM-389|SIM-444"},
    {"tqsTorvPortLoopback", KEPT, "the port's next poll pushes it into the XFP: seen only when that pass comes "
                                  "before the sweep looks", "SIM-417"},
    // The converters, the switches, the two-slot modules.
    {"tqsVlanPortAccControlActionTag", KEPT, "a list action waits for the port's VID list: with the list empty "
                                             "nothing reaches the module", "SIM-568"},
    {"tqsPrbsGenPatternIndex", KEPT, "the pattern waits in the driver for the generator's next start", "SIM-661"},
    {"tqsPrbsCheckPatternIndex", KEPT, "the pattern waits in the driver for the checker's next start", "SIM-661"},
    {"tqsPrbsCheckDuration", KEPT, "the duration waits in the driver for the checker's next start",
     "SIM-541|SIM-574"},
    // The carrier cards of the cross-connect chassis.
    {"tqsTorvPortLinkMatch", KEPT, "kept by the driver: link match acts only on two copper ports mapped to each "
                                   "other with their links up", "SIM-387|SIM-583"},
    {"tqsTorvPortSpeed", KEPT, "kept as the line protocol it names (ProtoAdmin), the one the port already runs",
     "SIM-451|SIM-555|SIM-592|SIM-673"},
    {"tqsTorvPortProtoAdmin", KEPT, "the speed swept before it is kept as this protocol (transparent) and reads "
                                    "back unchanged, so it stays in force", "SIM-448|SIM-544|SIM-565"},
    {"tqsTorvPortI2CSpeed", KEPT, "the clock of the port's later transfers to its pluggable: no register keeps it",
     "SIM-673"},
};

// A name, or a stem or an ending marked by "*".
bool name_matches(const std::string &pattern, const std::string &name)
{
    return pattern == name || (pattern.front() == '*' && name.ends_with(pattern.substr(1))) ||
           (pattern.back() == '*' && name.starts_with(pattern.substr(0, pattern.size() - 1)));
}

// Whether an element's family (a module's model, "<model> port" for its
// ports) is among `families`; every family is when none is named.
bool family_matches(const char *families, const std::string &family)
{
    if (!families)
        return true;
    const std::string model = family.ends_with(" port") ? family.substr(0, family.size() - 5) : family;
    for (std::string_view rest = families; !rest.empty();) {
        const size_t bar = rest.find('|');
        if (rest.substr(0, bar) == model)
            return true;
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
    return false;
}

const Unobservable *unobservable_entry(const char *name, const std::string &family)
{
    for (const Unobservable &u : unobservable)
        if (name_matches(u.name, name) && family_matches(u.families, family))
            return &u;
    return nullptr;
}

// Faults the sweep shows that are not mended yet, by object, check and,
// where the fault is some families' only, those families (as for
// `unobservable`): the report lists them instead of failing, and those it
// did not see.  Remove a line once its fault is mended.
struct KnownFault {
    const char *name;
    const char *check;  // "read", "commit", "admin", "oper", "refused", "spill", "absent", "reached"
    const char *fault;
    const char *families = nullptr;
};
constexpr KnownFault known_faults[] = {
    // A model blind spot: the 10G converter's MDIO master registers move
    // with every cycle the poller runs once a PRBS engine started, and the
    // register file behind the master is not named, so one of its bytes can
    // move while a refused PRBS value is committed.
    {"tqsPrbs*", "refused", "the MDIO master's registers move with the running PRBS engine's cycles", "SIM-574"},
    // Likewise the GbE switch module's cage select, which the driver moves
    // for a cage's reads and leaves where the last read put it: when such a
    // read falls in a commit's window, the byte counts as the setting's.
    {"tqsTorvPortLoopback", "refused", "the cage select the driver moves for its reads fell in the window",
     "SIM-568"},
    // And the four-port copper switch's port control registers, which its
    // next pass writes: another port's setting of the batch, or its
    // restore, can land in a refused commit's window.
    {"tqsTorvPort*", "refused", "a port control register the next pass wrote for another port fell in the window",
     "SIM-463"},
    // Not faults: a speed is stored as the line protocol it names where
    // the port takes that protocol, so the speed itself keeps no value.
    {"tqsTorvPortSpeed", "admin", "the converters' ports keep a speed as their line protocol (ProtoAdmin)",
     "SIM-436|SIM-451|SIM-543|SIM-555|SIM-574|SIM-592|SIM-661|SIM-673"},
    // Oper: the negotiated or the resolved state where no link exists in
    // the model, or a setting the module did not take.
    // The management module's copper port: with auto-negotiation on, oper
    // is what both ends advertise, and its switch port has no partner.
    {"tqsTorvPortSpeed", "oper", "oper is the speed both ends advertise (no link partner in the model)", "SIM-457"},
    {"tqsTorvPortDuplex", "oper", "oper is the duplex both ends advertise (no link partner in the model)", "SIM-457"},
    {"tqsTorvPortSpeed", "oper", "oper shows the negotiated speed (no link in the model)",
     "SIM-346|SIM-369|SIM-370|SIM-451|SIM-461|SIM-463|SIM-543|SIM-555|SIM-568|SIM-574|SIM-592|SIM-661|SIM-673"},
    {"tqsTorvPortMDIPinoutAdmin", "oper", "oper shows the resolved pinout (no link in the model)",
     "SIM-387|SIM-457|SIM-568|SIM-583"},
    // Not a fault: the standby user port shows the primary user port's setting.
    {"tqsTorvPortAutoNegotiation", "oper", "the standby user port (3) reads the primary one's (4) setting as oper",
     "SIM-375"},
    // Not a fault: the demarcation switch takes LIN on its SFP ports in
    // every mode but mode 0, and shows it only in mode 1 (trunk units).
    {"tqsTorvPortLIN", "oper", "the demarcation switch shows LIN only in its trunk-units mode: oper reads not "
                               "supported in the others", "10G Demarcation Switch"},
    {"tqsTorvPortLoopback", "oper", "a loopback set reads off as oper", "SIM-676|10G Service Module"},
    {"tqsTorvPortPreferred", "oper", "the preferred port set reads as the other as oper",
     "SIM-389|SIM-444|VX520UKVR|10G Service Module"},
    {"tqsTorvPortSelectLink", "oper", "the link selected reads as the other as oper", "10G Service Module"},
    // Not a fault: the TLV module's smart-loopback swap, VID and MAC are
    // stored until a smart-loopback action sends them; until then the
    // module's answer to the poll's periodic get sets oper back to its own.
    {"tqsEnskPortSmartLoopback*", "oper", "stored until an action sends them: the module's periodic answer sets oper "
                                          "back to its own value", "VX520NSKYVKQ|Remote Service Unit"},
    // Not faults: the remote service unit's fibre ports run at the unit's
    // own rate, and loopback off goes out as the smart loopback's off, the
    // unit reporting no loopback of its own.
    {"tqsTorvPortSpeed", "oper", "the fibre ports read the unit's rate as oper", "Remote Service Unit"},
    {"tqsTorvPortLoopback", "oper", "off is sent as the smart loopback's off: oper reads not supported",
     "Remote Service Unit"},
    // Faults: a setting that shows on the module's other ports as oper
    // while their admin stays.
    {"tqsTorvPortLoopback", "spill", "a port's loopback reads on as oper at the module's other ports, whose admin "
                                     "stays off", "SIM-375|SIM-419"},
    {"tqsTorvPortEnableAdmin", "spill", "a port disabled reads disabled as oper at another port of the module, "
                                        "whose admin stays enabled", "SIM-375|SIM-419|SIM-386"},
    {"tqsTorvPortI2CSpeed", "spill", "a port's I2C speed reads as oper at another port of the card", "SIM-386"},
};

// Settings a module's rules spread over several of its ports, by object
// and families (as for `unobservable`): after a commit the module's other
// swept ports read the committed value as admin too, instead of keeping
// their own, or, for a setting the ports share as opposites, what the
// module makes of it.
struct Shared {
    const char *name;
    const char *families;
    const char *why;
    bool same = true;  // the others take the committed value
};
constexpr Shared shared[] = {
    {"tqsTorvPortLIN", "SIM-676", "a 40G repeater runs one LIN on all eight ports"},
    {"tqsTorvPortLoopback", "SIM-676", "a 40G repeater runs one loopback on all eight ports"},
    {"tqsTorvPortEnableAdmin", "SIM-676", "a 40G repeater enables or disables a cage's four ports together"},
    {"tqsTorvPortProtoAdmin", "SIM-676", "the module runs one protocol on all eight ports"},
    {"tqsTorvPortI2CSpeed", "SIM-676", "the module's cages share one I2C speed"},
    {"tqsPrbs*", "SIM-676", "a 40G repeater runs one generator and one checker set-up per cage"},
    {"tqsTorvPortLoopback", "SIM-272", "the two-SFP module's ports are one group for loopback and LIN"},
    {"tqsTorvPortLIN", "SIM-272", "the two-SFP module's ports are one group for loopback and LIN"},
    {"tqsTorvPortLoopback", "SIM-541", "the Fibre Channel module's ports are one group for loopback, LIN and "
                                       "protocol"},
    {"tqsTorvPortLIN", "SIM-541", "the Fibre Channel module's ports are one group for loopback, LIN and protocol"},
    {"tqsTorvPortProtoAdmin", "SIM-541", "the Fibre Channel module's ports are one group for loopback, LIN and "
                                         "protocol"},
    {"tqsTorvPortAging", "SIM-663", "the switch module has one MAC aging setting"},
    {"tqsTorvPortLoopback", "SIM-568", "the switch chip's loopback functions serve the ports together: one for "
                                       "all in switch mode, one a pair as a converter or repeater", false},
    {"tqsTorvPortLoopback", "SIM-671", "the multiplexer groups its ports for loopback", false},
    {"tqsTorvPortLIN", "SIM-559|VX520NSKYVKQ|Remote Service Unit|SIM-375|SIM-419|VX520FRM/unknown",
     "LIN is the module's"},
    {"tqsTorvPortFlowControl", "SIM-375|SIM-419", "flow control is the module's"},
    {"tqsTorvPortThreshold", "SIM-375|SIM-419|Remote Service Unit", "the threshold is the module's"},
    {"tqsTorvPortPreferred", "SIM-585|VX520UKVR|SIM-389|SIM-444", "the two inputs share one preferred bit: one "
                                                                  "preferred makes the other not", false},
    {"tqsTorvPortPreferred", "VX520NSKYVKQ|Remote Service Unit|SIM-375|SIM-419|10G Service Module",
     "the user ports share the preferred setting", false},
    {"tqsTorvPortEnableAdmin", "VX520NSKYVKQ", "the module's rules set the user ports' enables together", false},
    {"tqsPrbs*", "SIM-574|SIM-541|SIM-661", "one generator and one checker serve the module's ports", false},
    {"tqsTorvPortLoopback", "SIM-574", "the 10G converter has one loopback for its ports"},
    {"tqsTorvPortLoopback", "VX520-F2RM/unknown", "the F2RM's ports 1 and 2 share one loopback bit"},
    {"tqsTorvPortEnableAdmin", "VX520-F2RM/unknown", "the F2RM's IPLess ports 4 and 5 share one enable bit"},
    {"tqsTorvPortSelectLink", "SIM-574", "the two trunk ports share one trunk select: one made active makes the other "
                                         "standby", false},
    {"tqsEnskPortSmartLoopback*", "VX520NSKYVKQ", "the module answers with one smart loopback set-up", false},
    {"tqsTorvPortRedundantTxMode", "SIM-389|SIM-444", "one redundant transmit mode for the module, a bit of its "
                                                      "register"},
};

const Shared *shared_entry(const char *name, const std::string &family)
{
    for (const Shared &s : shared)
        if (name_matches(s.name, name) && family_matches(s.families, family))
            return &s;
    return nullptr;
}

const KnownFault *known_fault(const char *name, const char *check, const std::string &family)
{
    for (const KnownFault &k : known_faults)
        if (name_matches(k.name, name) && strcmp(k.check, check) == 0 && family_matches(k.families, family))
            return &k;
    return nullptr;
}

bool is_word(uint32_t type)
{
    switch (type) {
    case TYPE_UInt32:
    case TYPE_Gauge:
    case TYPE_Int32:
    case TYPE_Unsigned:
    case TYPE_IfIndex:
    case TYPE_IpAddr:
    case TYPE_Enum:
        return true;
    default:
        return false;
    }
}

bool is_text(uint32_t type)
{
    return type == TYPE_String || type == TYPE_OctetString;
}

// A value of either kind; texts and octets in `text`.
struct Value {
    int64_t word = 0;
    std::string text;
    bool operator==(const Value &o) const { return word == o.word && text == o.text; }
    bool operator<(const Value &o) const { return word != o.word ? word < o.word : text < o.text; }
};

std::string show(const oid_entry *leaf, const Value &v)
{
    return leaf->leaf.type == TYPE_String ? "\"" + v.text + "\""
           : leaf->leaf.type == TYPE_OctetString ? std::to_string(v.text.size()) + " bytes"
                                                 : std::to_string(v.word);
}

// One RPC read: sbtd's result and the value.
struct Read {
    int rc = -1;
    Value v;
    std::string msg;
};

Read get_value(const location *loc, const oid_entry *leaf, int mode)
{
    Read out;
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *l = xmlrpc_build_loc(&env, loc);
    const int tag = static_cast<int>(leaf->leaf.tag);
    xmlrpc_value *r = nullptr;
    const char *msg = "";
    if (is_word(leaf->leaf.type)) {
        int v = 0;
        r = xmlrpc_client_call(&env, HOST, "system.getInteger", "(Vii)", l, tag, mode);
        if (r)
            xmlrpc_parse_value(&env, r, "(isi)", &out.rc, &msg, &v);
        out.v.word = leaf->leaf.type == TYPE_Int32 ? v : static_cast<uint32_t>(v);
    } else if (leaf->leaf.type == TYPE_String) {
        const char *text = "";
        r = xmlrpc_client_call(&env, HOST, "system.getString", "(Vii)", l, tag, mode);
        if (r)
            xmlrpc_parse_value(&env, r, "(iss)", &out.rc, &msg, &text);
        out.v.text = text ? text : "";
    } else {
        const void *bytes = nullptr;
        size_t len = 0;
        r = xmlrpc_client_call(&env, HOST, "system.getOctetString", "(Vii)", l, tag, mode);
        if (r)
            xmlrpc_parse_value(&env, r, "(is6)", &out.rc, &msg, &bytes, &len);
        out.v.text.assign(static_cast<const char *>(bytes), bytes ? len : 0);
    }
    out.msg = env.fault_occurred ? env.fault_string : msg ? msg : "";
    if (env.fault_occurred)
        out.rc = -999;
    if (r)
        xmlrpc_DECREF(r);
    if (l)
        xmlrpc_DECREF(l);
    xmlrpc_env_clean(&env);
    return out;
}

// One RPC write: sbtd's result and its message.
std::pair<int, std::string> set_value(const location *loc, const oid_entry *leaf, const Value &v, int op)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *l = xmlrpc_build_loc(&env, loc);
    const int tag = static_cast<int>(leaf->leaf.tag);
    xmlrpc_value *r;
    if (is_word(leaf->leaf.type))
        r = xmlrpc_client_call(&env, HOST, "system.setInteger", "(Viii)", l, tag, static_cast<int>(v.word), op);
    else if (leaf->leaf.type == TYPE_String)
        r = xmlrpc_client_call(&env, HOST, "system.setString", "(Visii)", l, tag, v.text.c_str(),
                               static_cast<int>(v.text.size()), op);
    else
        r = xmlrpc_client_call(&env, HOST, "system.setOctetString", "(Vi6i)", l, tag, v.text.data(),
                               v.text.size(), op);
    std::pair<int, std::string> out{-999, env.fault_occurred ? env.fault_string : ""};
    const char *msg = "";
    if (r) {
        xmlrpc_parse_value(&env, r, "(is)", &out.first, &msg);
        out.second = msg ? msg : "";
        xmlrpc_DECREF(r);
    }
    if (l)
        xmlrpc_DECREF(l);
    xmlrpc_env_clean(&env);
    return out;
}

long since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t).count();
}

// A value that shows where those of the schema would not, offered first:
// a toggle group's members naming a port of the card (the card keeps port
// digits only), a toggle rate in the card's whole steps of 1000 us, an
// attenuation in the module's whole tenths of a decibel.
std::optional<Value> shown_value(const oid_entry *leaf, const location *at)
{
    const std::string_view name = leaf->name;
    // The card's port 1, from the card's ifIndex or its location.
    if (name == "tqsQcxLinkToggleGroupMembers" && is_ifindex_loc(at))
        return Value{0, std::to_string(at->idx[0] + 1)};
    if (name == "tqsQcxLinkToggleGroupMembers" && at->table == TABLE_SLOT)
        return Value{0, std::to_string(loc_chassis(at) * 100000 + loc_slot(at) * 1000 + 1)};
    if (name == "tqsQcxLinkToggleGroupUpRate" || name == "tqsQcxLinkToggleGroupDnRate")
        return Value{2000, ""};
    if (name == "tqsSigCondVoaPortRxAttenuAdmin")
        return Value{1000, ""};  // 1 dB: the module applies whole tenths
    return std::nullopt;
}

// An object of the same row that must hold a value first for an object's
// effect to show, by object and families (as for `unobservable`): it is
// set before the object's turn and goes back after it.  A carrier port
// without a source transmits only with transmit unmapped enabled.
struct Preset {
    const char *name;
    const char *families;
    const char *needs;
    int64_t value;
};
constexpr Preset presets[] = {
    {"tqsTorvPortEnableAdmin", "SIM-386|SIM-449", "tqsTorvPortTransmitUnmapped", 3},
};

// Values worth offering: every value of an enumeration, the ends and the
// middle of a range, and what the element holds now.
std::vector<Value> candidates(const oid_entry *leaf, const location *at, const Value &admin, const Value &oper)
{
    std::set<Value> out;
    if (const std::optional<Value> v = shown_value(leaf, at))
        out.insert(*v);
    const uint32_t type = leaf->leaf.type;
    if (is_text(type)) {
        out.insert(admin);
        if (type == TYPE_String && leaf->size > 7)
            out.insert(Value{0, (std::string("sw") + at->text).substr(0, leaf->size - 1)});
        return {out.begin(), out.end()};
    }
    out.insert(admin);
    out.insert(oper);
    if (leaf->leaf.enums) {
        int n = 0;
        for (uint32_t v = 0; v < leaf->leaf.enum_count && n < SW_ENUM_CANDIDATES; v++)
            if (leaf->leaf.enums[v].name) {
                out.insert(Value{v, ""});
                n++;
            }
    } else if (leaf->range) {
        const bool sign = type == TYPE_Int32;
        const int64_t lo = sign ? leaf->range[0].i32 : leaf->range[0].u32;
        const int64_t hi = sign ? leaf->range[1].i32 : leaf->range[1].u32;
        for (int64_t v : {lo, hi, lo + (hi - lo) / 2, lo + 1, hi - 1, lo + (hi - lo) / 4})
            if (v >= lo && v <= hi)
                out.insert(Value{v, ""});
    } else {
        for (int64_t v : {0, 1, 2, 10})
            out.insert(Value{v, ""});
    }
    return {out.begin(), out.end()};
}

// The control channel of simchassis: one JSON line each way.
class Control {
public:
    explicit Control(const std::string &path)
    {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Control()
    {
        if (fd >= 0)
            close(fd);
    }
    bool ok() const { return fd >= 0; }
    json ask(const json &req)
    {
        std::string line = req.dump() + "\n";
        // A simchassis that ended fails the request, not the test program.
        if (fd < 0 || send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return json::object();
        std::string reply;
        for (;;) {
            size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                reply = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                break;
            }
            char buf[65536];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return json::object();
            pending.append(buf, static_cast<size_t>(n));
        }
        json r = json::parse(reply, nullptr, false);
        return r.is_object() ? r : json::object();
    }

private:
    int fd = -1;
    std::string pending;
};

std::vector<uint8_t> hex_bytes(const std::string &hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        out.push_back(static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// What the models hold: each memory a slot's model names (bytes shared
// between snapshots while its digest stays), and the replies of the models
// that keep a commit log.
using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
struct Snapshot {
    std::map<std::string, Bytes> memories;
    std::map<int, json> commits;
};

using Changes = std::set<std::pair<std::string, size_t>>;

Changes changed(const Snapshot &a, const Snapshot &b)
{
    Changes out;
    for (const auto &[name, bytes] : a.memories) {
        auto it = b.memories.find(name);
        if (it == b.memories.end() || it->second == bytes)
            continue;
        for (size_t i = 0; i < std::min(bytes->size(), it->second->size()); i++)
            if ((*bytes)[i] != (*it->second)[i])
                out.insert({name, i});
    }
    // A commit log changes by the objects of its new transactions, each
    // an item of its own (the other fields of the reply by name).
    for (const auto &[slot, reply] : a.commits) {
        auto it = b.commits.find(slot);
        if (it == b.commits.end() || it->second == reply)
            continue;
        const std::string at = "slot " + std::to_string(slot) + "/";
        for (const auto &[key, value] : it->second.items()) {
            if (key != "commits") {
                if (reply.value(key, json()) != value)
                    out.insert({at + key, 0});
                continue;
            }
            const json was = reply.value(key, json::array());
            for (size_t i = 0; value.is_array() && i < value.size(); i++) {
                if (i < was.size() && was[i] == value[i])
                    continue;
                for (const json &object : value[i])
                    out.insert({at + "commit " + (object.is_array() && !object.empty() ? object[0].dump() : "?") +
                                    "@" + (object.is_array() && object.size() > 1 ? object[1].dump() : "?"),
                                0});
            }
        }
    }
    return out;
}

// A memory's byte in a snapshot, none for a commit-log item or a memory
// the snapshot lacks.
std::optional<uint8_t> byte_at(const Snapshot &s, const std::pair<std::string, size_t> &at)
{
    auto it = s.memories.find(at.first);
    if (it == s.memories.end() || at.second >= it->second->size())
        return std::nullopt;
    return (*it->second)[at.second];
}

// A text column of a published row.
std::string row_text(const table_cache *tc, int32_t i, const oid_entry *leaf)
{
    const char *row = reinterpret_cast<const char *>(tc->rows) + static_cast<size_t>(i) * tc->entsize;
    return std::string(row + leaf->offset, strnlen(row + leaf->offset, leaf->size));
}

// One element: its location, its slot's model name and board.
struct Element {
    location loc;
    std::string family;
};

// A row of sbtd's: an element's own, or one at its ifIndex.
struct Target {
    location loc;
    const Element *element;
};

// sbtd's log lines carry their severity between bars: "|   warn|".
bool is_warning(const std::string &line)
{
    for (const char *level : {" warn|", " err|", " crit|", " alert|", " emerg|"})
        if (line.find(level) != std::string::npos)
            return true;
    return false;
}

// An empty slot's settings wait in the store for a module: only plugged
// elements are swept.
bool plugged(const Element &e)
{
    return !e.family.empty() && !e.family.starts_with("N/A");
}

// One writable object of one element, as the sweep found it.
struct Object {
    const Element *element;
    location loc;  // the element's, or its ifIndex in another table
    const oid_entry *leaf;
    Value admin, oper;
    std::vector<Value> valid = {}, refused = {};
    Value set = {};
    bool taken = false;      // COMMIT took the valid value
    bool committed = false;  // ... and oper is to show it
    bool reached = false, refused_ok = false;
    bool late = false;     // reached only by the pass oper was waited for
    bool masked = false;   // a byte moved that counts as the model's own: a miss tells nothing
    std::optional<Snapshot> before = {};  // the model before the COMMIT, while no effect is seen
    bool kept = false;     // admin keeps what is committed
    bool restore = false;  // `was` goes back once the object is judged
    Value was = {};
    Changes effect = {};
    const char *reason = nullptr;
    std::optional<std::pair<const oid_entry *, Value>> preset = {};  // an object set for its turn, its former value
    std::vector<struct Held> held = {};  // the same object on the module's other swept ports before the commit
};

struct Held {
    const Object *at;
    Read admin, oper;
};

// Per family, the report's counts.
struct Tally {
    int swept = 0, reached = 0, late = 0, refused = 0;
    std::map<std::string, int> unobserved;  // reason -> objects
};

class Sweep : public e2e::ChassisRun {
protected:
    std::unique_ptr<Control> control;
    std::vector<Element> elements;
    std::vector<Target> targets;
    std::vector<Target> absent;  // rows one past the last second index of a table at an element's ifIndex
    std::vector<Object> objects;
    std::map<int, std::map<std::string, size_t>> devices;
    std::set<int> commit_slots;
    Changes idle, noise;  // moved while probing or by handshakes; moved with nothing set at all
    std::map<std::pair<std::string, size_t>, int> moved_again;  // -> times seen moving with nothing set
    Snapshot baseline;    // the models before any setting
    std::map<std::string, std::pair<json, Bytes>> held;  // device -> digest, bytes
    size_t log_seen = 0;
    std::map<std::string, Tally> tallies;
    std::map<const KnownFault *, std::map<std::string, int>> known_seen;  // -> family -> objects
    std::map<const KnownFault *, std::string> known_example;
    std::vector<std::string> unrestored;
    std::vector<std::string> unlisted;  // objects that reached their model and are not on the list
    std::vector<std::string> unswept;   // listed objects not swept or not seen reaching their model
    std::map<int, double> waited;
    std::map<int, int> synced;
    std::map<int, int> oper_passes;  // objects whose oper followed in the nth pass waited for (-1: before)

    void SetUp() override { prepare_run("sweep"); }

    void TearDown() override
    {
        control.reset();
        e2e::ChassisRun::TearDown();
    }

    std::string new_log()
    {
        std::string all = e2e::read_file(log);
        std::string fresh = all.size() > log_seen ? all.substr(log_seen) : "";
        log_seen = all.size();
        return fresh;
    }

    // Every memory the modules and the chassis name, with the bytes a read
    // shows: those the poller reaches and those only messages reach (a
    // remote-managed module's units), which never show in the transaction
    // log.  What the
    // poller's handshakes move (a mailbox's handshake register, which a
    // module's status news moves at any time) is no setting's effect.
    void learn_devices()
    {
        const json r = control->ask({{"op", "devices"}});
        EXPECT_TRUE(r.value("ok", false)) << "simchassis lists no devices";
        for (const json &d : r.value("devices", json::array())) {
            const int slot = d.value("slot", 0);
            const std::string name = d.value("name", "");
            if (slot < 0 || slot > SIM_SLOTS_MAX)
                continue;
            devices[slot][name] = std::min(d.value("size", size_t{0}), SW_MEMORY_MAX);
            for (const json &at : d.value("handshake", json::array()))
                if (at.is_number_unsigned())
                    idle.insert({name, at.get<size_t>()});
        }
    }

    // The memories of one slot's model (every slot's for 0) with the
    // chassis's own (the cross-point chips a port's mapping sets), and the
    // commit logs.  A memory is read again only when its digest moved.
    Snapshot snapshot(int slot = 0)
    {
        Snapshot s;
        std::vector<std::pair<std::string, size_t>> read;
        json names = json::array();
        for (const auto &[at, memories] : devices)
            for (const auto &[d, size] : memories)
                if (size && (!slot || at == slot || at == 0)) {
                    read.emplace_back(d, size);
                    names.push_back(d);
                }
        const json digests = control->ask({{"op", "digest"}, {"devices", names}}).value("digests", json::array());
        EXPECT_EQ(digests.size(), read.size()) << "simchassis answers no digests";
        for (size_t i = 0; i < read.size() && i < digests.size(); i++) {
            const auto &[d, size] = read[i];
            if (digests[i].is_null())
                continue;  // not readable now: an empty cage
            auto &[digest, bytes] = held[d];
            if (digests[i] != digest || !bytes) {
                json r = control->ask({{"op", "read"}, {"device", d}, {"offset", 0}, {"len", size}});
                bytes = std::make_shared<const std::vector<uint8_t>>(hex_bytes(r.value("bytes", "")));
                digest = digests[i];
            }
            s.memories[d] = bytes;
        }
        for (int at : commit_slots)
            if (!slot || at == slot)
                s.commits[at] = control->ask({{"op", "module"}, {"slot", at}, {"action", "commits"}});
        return s;
    }

    // Whether sbtd's slot table shows every slot of the description
    // plugged: a module that restarts after its set-up shows late.
    static bool modules_published(const json &description)
    {
        const oid_entry *model = oidtree_csl(find_csl_from_name("tqsTorvSlotModel"));
        if (!description.is_object())
            return false;
        std::set<int> out;
        for (const json &s : description.value("slots", json::array()))
            out.insert(s.value("slot", 0));
        init_tablecache();
        table_cache *tc = get_table(TABLE_SLOT);
        for (int32_t i = 0; model && tc && tc->locs && i < tc->count; i++)
            if (!tc->locs[i].remote && loc_chassis(&tc->locs[i]) == 1 && plugged({tc->locs[i], row_text(tc, i, model)}))
                out.erase(loc_slot(&tc->locs[i]));
        if (tc)
            put_table(tc);
        fini_tablecache();
        return out.empty();
    }

    // The elements from sbtd's own tables, and the rows of every table
    // indexed by an ifIndex, each with the element its ifIndex names.
    void load_elements()
    {
        const oid_entry *model = oidtree_csl(find_csl_from_name("tqsTorvSlotModel"));
        ASSERT_NE(model, nullptr);
        init_tablecache();
        std::vector<location> rows, absent_rows;
        for (uint32_t t = TABLE_CHASSIS; t < NTABLES; t++) {
            const oid_entry *entry = oidtree_table(t);
            const bool element = t == TABLE_CHASSIS || t == TABLE_SLOT || t == TABLE_PORT;
            if (!entry || (!element && entry->idx_type != TYPE_IfIndex))
                continue;
            table_cache *tc = get_table(t);
            // A table with a second index: its first row at each ifIndex,
            // and one past its last second index, which no row holds.
            std::map<uint32_t, std::pair<location, uint32_t>> second;  // ifIndex -> first row, last second index
            for (int32_t i = 0; tc && tc->locs && i < tc->count; i++) {
                const location &r = tc->locs[i];
                if (!element && r.nidx > 1) {
                    auto it = second.try_emplace(r.idx[0], r, r.idx[1]).first;
                    it->second.second = std::max(it->second.second, r.idx[1]);
                } else if (!element)
                    rows.push_back(r);
                else if (t == TABLE_SLOT)
                    elements.push_back({tc->locs[i], row_text(tc, i, model)});
                else
                    elements.push_back({tc->locs[i], t == TABLE_CHASSIS ? "chassis" : ""});
            }
            for (auto &[ifindex, first] : second) {
                rows.push_back(first.first);
                location none = first.first;
                none.idx[1] = first.second + 1;
                loc_s_update(&none);
                absent_rows.push_back(none);
            }
            if (tc)
                put_table(tc);
        }
        fini_tablecache();
        auto slot_key = [](const location &l) { return std::tuple(l.remote, loc_chassis(&l), loc_slot(&l)); };
        std::map<std::tuple<int, int, int>, std::string> slot_models;
        for (Element &e : elements)
            if (e.loc.table == TABLE_SLOT)
                slot_models[slot_key(e.loc)] = e.family;
        std::map<std::tuple<int, int, int>, int> ports;
        for (Element &e : elements) {
            if (e.loc.table == TABLE_PORT)
                e.family = slot_models[slot_key(e.loc)] + " port";
            if (!plugged(e) || (e.loc.table == TABLE_PORT && ++ports[slot_key(e.loc)] > SW_PORTS_PER_SLOT))
                continue;
            targets.push_back({e.loc, &e});
        }
        const std::vector<Target> own = targets;
        auto at_own = [&](const std::vector<location> &from, std::vector<Target> *to) {
            for (const location &r : from) {
                location at;
                loc_from_ifindex(&at, r.idx[0]);
                for (const Target &t : own)
                    if (t.loc.table == at.table && t.loc.remote == at.remote &&
                        std::equal(t.loc.idx, t.loc.idx + 3, at.idx))
                        to->push_back({r, t.element});
            }
        };
        at_own(rows, &targets);
        at_own(absent_rows, &absent);
        for (int slot = 1; slot <= SIM_SLOTS_MAX; slot++)
            if (control->ask({{"op", "module"}, {"slot", slot}, {"action", "commits"}}).value("ok", false))
                commit_slots.insert(slot);
    }

    // Every configurable leaf of the target's row reads as admin and as
    // oper without a log line naming it (the rest the tables publish).
    void read_all(const Target &t)
    {
        const oid_entry *entry = oidtree_table(t.loc.table);
        std::vector<const oid_entry *> read;
        for (const oid_entry *const *it = entry && entry->items ? entry->items : nullptr; it && *it; it++)
            if (((*it)->leaf.flags & LEAF_CONFIGURABLE) && (is_word((*it)->leaf.type) || is_text((*it)->leaf.type))) {
                get_value(&t.loc, *it, SW_GET_ADMIN);
                get_value(&t.loc, *it, SW_GET_OPER);
                read.push_back(*it);
            }
        std::istringstream lines(new_log());
        for (std::string line; std::getline(lines, line);) {
            if (!is_warning(line))
                continue;
            for (const oid_entry *leaf : read)
                if (line.find(std::string("'") + leaf->name + "'") != std::string::npos ||
                    line.find(std::string(" ") + leaf->name + " ") != std::string::npos)
                    check(false, Object{t.element, t.loc, leaf, {}, {}}, "read", "reading it logs: " + line);
        }
    }

    // What sbtd supports setting among the row's configurable leaves
    // becomes an object, with the values it takes and refuses.
    void probe(const Target &t)
    {
        const oid_entry *entry = oidtree_table(t.loc.table);
        for (const oid_entry *const *it = entry && entry->items ? entry->items : nullptr; it && *it; it++) {
            const oid_entry *leaf = *it;
            if (!(leaf->leaf.flags & LEAF_CONFIGURABLE) || !leaf->leaf.tag || is_csl_tag_metamib(leaf->leaf.tag))
                continue;
            if (!is_word(leaf->leaf.type) && !is_text(leaf->leaf.type))
                continue;
            Object o{t.element, t.loc, leaf, get_value(&t.loc, leaf, SW_GET_ADMIN).v,
                     get_value(&t.loc, leaf, SW_GET_OPER).v};
            // Refused at CHECK first, then at SUPPORTED: COMMIT must refuse both.
            std::vector<Value> unsupported;
            for (const Value &v : candidates(leaf, &t.loc, o.admin, o.oper)) {
                if (set_value(&t.loc, leaf, v, SW_SET_SUPPORTED).first != 0)
                    unsupported.push_back(v);
                else
                    (set_value(&t.loc, leaf, v, SW_SET_CHECK).first == 0 ? o.valid : o.refused).push_back(v);
            }
            if (o.valid.empty() && o.refused.empty())
                continue;
            o.refused.insert(o.refused.end(), unsupported.begin(), unsupported.end());
            objects.push_back(o);
        }
    }

    // The valid value to commit: one unlike the one held, if there is
    // one, that SUPPORTED and CHECK still take now; false when none does.
    bool pick(Object &o)
    {
        std::vector<Value> order;
        const std::optional<Value> shown = shown_value(o.leaf, &o.loc);
        if (shown && std::find(o.valid.begin(), o.valid.end(), *shown) != o.valid.end() && !(*shown == o.admin))
            order.push_back(*shown);
        for (const Value &v : o.valid)
            if (!(v == o.admin) && !(v == o.oper))
                order.push_back(v);
        for (const Value &v : o.valid)
            if (!(v == o.admin) && v == o.oper)
                order.push_back(v);
        for (const Value &v : o.valid)
            if (v == o.admin)
                order.push_back(v);
        for (const Value &v : order)
            if (set_value(&o.loc, o.leaf, v, SW_SET_SUPPORTED).first == 0 &&
                set_value(&o.loc, o.leaf, v, SW_SET_CHECK).first == 0) {
                o.set = v;
                return true;
            }
        return false;
    }

    // The slot whose model an object's element lives on: its own slot in
    // the local chassis when that model showed memories, a wide module's
    // for one of its virtual slots (those to its left), else every slot.
    int model_slot(const Object &o) const
    {
        const location &l = o.element->loc;
        if (l.table == TABLE_CHASSIS || l.remote)
            return 0;
        for (int slot = loc_slot(&l); slot <= std::min(loc_slot(&l) + SW_VIRTUAL_SLOTS, SIM_SLOTS_MAX); slot++)
            if (devices.count(slot) || commit_slots.count(slot))
                return slot;
        return 0;
    }

    // The port an object's element is, 0 for a module's own.
    static int lane(const Object &o)
    {
        const location &l = o.element->loc;
        return l.table == TABLE_PORT ? loc_port(&l) : 0;
    }

    // A failed check fails the test unless its fault is a known one.
    void check(bool ok, const Object &o, const char *what, const std::string &detail)
    {
        if (ok)
            return;
        if (const KnownFault *k = known_fault(o.leaf->name, what, o.element->family)) {
            if (!known_seen[k][o.element->family]++)
                known_example[k] = std::string(o.loc.text) + " " + detail;
        }
        else
            ADD_FAILURE() << o.loc.text << " " << o.leaf->name << " (" << o.element->family << "): " << detail;
    }

    // Jobs still queued once every one ran or `ms` passed (-1 for a failed
    // call).
    static int block_on_writeq(int ms)
    {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_value *r = xmlrpc_client_call(&env, HOST, "server.blockOnWriteQ", "(ii)", ms, 0);
        int rc = -1, outstanding = -1;
        if (r) {
            xmlrpc_parse_value(&env, r, "(ii)", &rc, &outstanding);
            xmlrpc_DECREF(r);
        }
        EXPECT_FALSE(env.fault_occurred) << env.fault_string;
        xmlrpc_env_clean(&env);
        return outstanding;
    }

    // Jobs still queued once every one ran or the poll bound passed.
    static int drain_writeq()
    {
        int left = -1;
        e2e::within(e2e::POLL_SECONDS, [&] { return (left = block_on_writeq(SW_WAIT_PIECE_MS)) <= 0; });
        return left;
    }

    static bool marker_gone(int marker)
    {
        return e2e::within(e2e::POLL_SECONDS, [&] { return rpc_sync_wait(marker, SW_WAIT_PIECE_MS) == 1; });
    }

    // Waits for the queue to run at the end of the pass's window and
    // queues a batch behind it: the next pass runs the batch at the
    // window's start and skips the window, which a pass waited for needs
    // not.  A batch late for the start waits out that window as before.
    void skip_next_window()
    {
        EXPECT_EQ(drain_writeq(), 0) << "the write queue never ran";
        for (int i = 0; i < SW_WRITEQ_BATCH; i++)
            rpc_sync_start(SW_SYNC_WRITEQ);
    }

    // Every queued write run (SW_SYNC_WRITEQ), or a full poll pass after
    // that (SW_SYNC_PASS).  The queue waits for a full batch or the end of
    // the pass's window: a batch of markers behind the writes runs it at
    // once.
    void sync(int kind)
    {
        const auto t0 = std::chrono::steady_clock::now();
        if (kind == SW_SYNC_WRITEQ) {
            if (block_on_writeq(0) == 0)
                return;
            for (int i = 0; i < SW_WRITEQ_BATCH; i++)
                rpc_sync_start(SW_SYNC_WRITEQ);
            EXPECT_EQ(drain_writeq(), 0) << "the write queue never ran";
        } else {
            int marker = rpc_sync_start(kind);
            EXPECT_TRUE(marker_gone(marker)) << "sync marker " << marker;
        }
        waited[kind] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        synced[kind]++;
    }

    // Reports the service modules' models hold for the driver to fetch
    // (the other models answer none).
    int reports_waiting()
    {
        int n = 0;
        for (int slot : commit_slots)
            n += control->ask({{"op", "module"}, {"slot", slot}, {"action", "pending"}}).value("pending", 0);
        return n;
    }

    // Oper shows what the module took once a pass read it back: each
    // object's oper is read again until it does, or until the modules'
    // reports waiting for the driver are fetched and markers behind that
    // saw SW_OPER_PASSES full passes.  Objects of different modules are
    // waited for together; each is judged on its own read.
    // True when a pass was waited for.
    bool await_oper(const std::vector<Object *> &batch)
    {
        std::map<Object *, Read> last;
        std::vector<Object *> waiting;
        for (Object *o : batch)
            if (o->committed)
                waiting.push_back(o);
        int pass = -2;  // the pass waited for; -1 while the reports are fetched, -2 before
        auto read_waiting = [&] {
            std::erase_if(waiting, [&](Object *o) {
                Read &oper = last[o] = get_value(&o->loc, o->leaf, SW_GET_OPER);
                const bool follows = oper.rc == 0 && oper.v == o->set;
                if (follows && pass >= -1)
                    oper_passes[pass]++;
                return follows;
            });
            return waiting.empty();
        };
        const auto t0 = std::chrono::steady_clock::now();
        const bool waits = !read_waiting();
        if (waits) {
            // The driver fetches while the module's event flag is up, which
            // a report left over does not raise again: a pass at most.
            pass = -1;
            const int marker = rpc_sync_start(SW_SYNC_PASS);
            skip_next_window();
            EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
                return read_waiting() || reports_waiting() == 0 || rpc_sync_wait(marker, SW_OPER_POLL_MS) == 1;
            })) << "sync marker " << marker;
            for (pass = 0; pass < SW_OPER_PASSES && !waiting.empty(); pass++) {
                await_pass_or(read_waiting);
                synced[SW_SYNC_PASS]++;
            }
            waited[SW_SYNC_PASS] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        for (Object *o : batch)
            if (o->committed)
                judge_oper(*o, last[o], SW_OPER_PASSES);
        return waits;
    }

    void judge_oper(const Object &o, const Read &oper, int passes)
    {
        check(oper.rc == 0 && oper.v == o.set, o, "oper",
              "oper reads " + show(o.leaf, oper.v) + " (" + std::to_string(oper.rc) + ") " + std::to_string(passes) +
                  " passes after " + show(o.leaf, o.set));
    }

    // Oper listed as a known fault is not waited for object by object: such
    // objects come last, keep their settings, and are waited for together.
    bool oper_listed(const Object &o) const
    {
        return known_fault(o.leaf->name, "oper", o.element->family) != nullptr;
    }

    // Refused at CHECK or SUPPORTED: refused at COMMIT too, nothing sent,
    // nothing stored.  What the model moves on its own meanwhile shows in
    // a second snapshot with nothing set, and is not the COMMIT's.
    void check_refused(Object &o, int slot, bool kept)
    {
        // Judged at the state the COMMIT meets: a value SUPPORTED and CHECK
        // take now is no refused one.
        auto still_refused = [&](const Value &v) {
            return set_value(&o.loc, o.leaf, v, SW_SET_SUPPORTED).first != 0 ||
                   set_value(&o.loc, o.leaf, v, SW_SET_CHECK).first != 0;
        };
        const auto it = std::find_if(o.refused.begin(), o.refused.end(), still_refused);
        if (it == o.refused.end())
            return;
        const Value bad = *it;
        const Value held = get_value(&o.loc, o.leaf, SW_GET_ADMIN).v;
        // The bytes of the object's effect the COMMIT of the refused value
        // moves and that keep still afterwards.
        auto commit_moves = [&](int *rc) {
            Snapshot before = snapshot(slot);
            *rc = set_value(&o.loc, o.leaf, bad, SW_SET_COMMIT).first;
            sync(SW_SYNC_WRITEQ);
            Snapshot after = snapshot(slot);
            Changes own = changed(after, snapshot(slot));
            // What moves without a setting is noise; a byte the poller sets
            // back to what it held before any setting (a channel selected for
            // its reads) was not sent.
            Changes moved;
            for (const auto &c : changed(before, after))
                if (o.effect.count(c) && !own.count(c) && !noise.count(c) &&
                    !(byte_at(after, c) && byte_at(after, c) == byte_at(baseline, c)))
                    moved.insert(c);
            // A byte the valid value set moving (an engine the valid value
            // started runs a cycle each pass), or one the poller moves for
            // its reads and sets back (a cage selected): it was sent only if
            // it keeps still for a pass with nothing set.
            if (!moved.empty() && slot != 0) {
                const Snapshot still = snapshot(slot);
                const int marker = rpc_sync_start(SW_SYNC_PASS);
                skip_next_window();
                EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
                    const Snapshot now = snapshot(slot);
                    for (const auto &c : changed(still, now))
                        if (moved.erase(c))
                            noise.insert(c);
                    std::erase_if(moved, [&](const auto &c) {
                        const bool back = byte_at(now, c) && byte_at(now, c) == byte_at(baseline, c);
                        if (back)
                            noise.insert(c);
                        return back;
                    });
                    return moved.empty() || rpc_sync_wait(marker, SW_OPER_POLL_MS) == 1;
                })) << "sync marker " << marker;
            }
            return moved;
        };
        int rc = 0;
        Changes moved = commit_moves(&rc);
        // An earlier setting's write landing late moves the same bytes once:
        // the refused value was sent only if its COMMIT moves them again
        // once the value held before is back.
        if (!moved.empty() && slot != 0 && set_value(&o.loc, o.leaf, held, SW_SET_COMMIT).first == 0) {
            sync(SW_SYNC_WRITEQ);
            sync(SW_SYNC_PASS);
            int again_rc = 0;
            const Changes again = commit_moves(&again_rc);
            std::erase_if(moved, [&](const auto &c) { return !again.count(c); });
        }
        // A chassis-wide object's effect is not told apart from the models' own.
        std::string sent;
        if (!moved.empty() && slot != 0)
            sent = moved.begin()->first + "+" + std::to_string(moved.begin()->second);
        const Read admin = get_value(&o.loc, o.leaf, SW_GET_ADMIN);
        const std::string value = show(o.leaf, bad);
        check(rc != 0, o, "refused", value + " refused before COMMIT, taken at COMMIT");
        check(sent.empty(), o, "refused", value + " refused, yet the model changed at " + sent);
        check(!kept || admin.v == held, o, "refused",
              value + " refused, yet admin reads " + show(o.leaf, admin.v) + ", was " + show(o.leaf, held));
        o.refused_ok = rc != 0 && sent.empty() && (!kept || admin.v == held);
    }

    // The value held before goes back, so that no object's setting is
    // the state the next one is judged in; false when CHECK refuses it now.
    bool restore(const Object &o)
    {
        if (set_value(&o.loc, o.leaf, o.was, SW_SET_CHECK).first != 0 ||
            set_value(&o.loc, o.leaf, o.was, SW_SET_COMMIT).first != 0)
            return false;
        sync(SW_SYNC_WRITEQ);
        return true;
    }

    void not_restored(const Object &o)
    {
        unrestored.push_back(std::string(o.loc.text) + " " + o.leaf->name + " = " + show(o.leaf, o.was));
    }

    // The same object on the module's other swept ports.
    std::vector<const Object *> siblings(const Object &o) const
    {
        std::vector<const Object *> out;
        const location &l = o.element->loc;
        if (l.table != TABLE_PORT)
            return out;
        for (const Object &s : objects) {
            const location &sl = s.element->loc;
            if (s.leaf == o.leaf && s.loc.table == o.loc.table && sl.table == TABLE_PORT && sl.remote == l.remote &&
                loc_chassis(&sl) == loc_chassis(&l) && loc_slot(&sl) == loc_slot(&l) && loc_port(&sl) != loc_port(&l))
                out.push_back(&s);
        }
        return out;
    }

    std::vector<Held> held_by_siblings(const Object &o)
    {
        std::vector<Held> out;
        for (const Object *s : siblings(o))
            out.push_back({s, get_value(&s->loc, s->leaf, SW_GET_ADMIN), get_value(&s->loc, s->leaf, SW_GET_OPER)});
        return out;
    }

    // A setting acts on its own port alone: once its oper was awaited, on
    // the module's other ports the same object reads as it did before the
    // commit, or, where the module's rules spread it, reads the committed
    // value as admin.
    // A port with an object of its own in the same batch is left out: that
    // object's rules may move this one on its own port (auto-negotiation
    // resets the port's duplex).
    void check_siblings(Object &o, const std::vector<Object *> &batch = {})
    {
        std::vector<Held> was = std::move(o.held);
        o.held.clear();
        if (!o.taken)
            return;
        std::erase_if(was, [&](const Held &h) {
            return std::any_of(batch.begin(), batch.end(), [&](const Object *b) {
                return b != &o && b->element == h.at->element;
            });
        });
        if (const Shared *sh = shared_entry(o.leaf->name, o.element->family)) {
            for (size_t i = 0; sh->same && i < was.size(); i++) {
                const Held &h = was[i];
                const Read admin = get_value(&h.at->loc, h.at->leaf, SW_GET_ADMIN);
                check(!o.kept || (admin.rc == 0 && admin.v == o.set), o, "spill",
                      show(o.leaf, o.set) + " is the module's, yet admin at " + h.at->loc.text + " reads " +
                          show(o.leaf, admin.v) + " (" + std::to_string(admin.rc) + ")");
            }
            return;
        }
        // Oper may still be following a sibling's own earlier setting: it
        // counts only when it turned to the committed value, and not at a
        // port that took that value itself before (a module's report of it
        // may come after the one of its restore).
        auto keeps = [&](const Held &h, const char *what, const Read &before, int mode) {
            if (mode == SW_GET_OPER && h.at->taken && h.at->set == o.set)
                return;
            const Read now = get_value(&h.at->loc, h.at->leaf, mode);
            const bool same = now.rc == before.rc && now.v == before.v;
            const bool took = now.rc == 0 && now.v == o.set && !(before.rc == 0 && before.v == o.set);
            check(mode == SW_GET_OPER ? !took : same, o, "spill",
                  show(o.leaf, o.set) + " changed " + what + " at " + h.at->loc.text + " from " +
                      show(o.leaf, before.v) + " (" + std::to_string(before.rc) + ") to " + show(o.leaf, now.v) +
                      " (" + std::to_string(now.rc) + ")");
        };
        for (const Held &h : was) {
            keeps(h, "admin", h.admin, SW_GET_ADMIN);
            keeps(h, "oper", h.oper, SW_GET_OPER);
        }
    }

    // Commits a valid value and judges admin; oper is awaited and the
    // refused value judged later (conclude).
    void commit(Object &o)
    {
        const Unobservable *u = unobservable_entry(o.leaf->name, o.element->family);
        if (u)
            o.reason = u->reason;
        if (o.valid.empty()) {
            o.reason = "every value it supports is refused at CHECK here";
            return;
        }
        if (u && u->handling == NOT_COMMITTED)
            return;
        if (!set_preset(o)) {
            o.reason = "the setting its effect needs is refused";
            return;
        }
        const bool command = u && u->handling == COMMAND;
        // A value applied but never kept reads back only as oper.
        const bool kept = o.kept = !command && !(o.leaf->leaf.flags & LEAF_NOT_STORED);
        const int slot = model_slot(o);
        Read was;
        Snapshot before;
        int rc = 0;
        std::string msg;
        // CHECK judged at the state the COMMIT meets.  A state the module
        // reports may still move in between (a generator whose stop was just
        // restored reports running once more): CHECK and COMMIT disagree
        // only when CHECK still takes the value after the refusal.
        for (int turn = 0;; turn++) {
            if (!pick(o)) {
                o.reason = "every value it supports is refused at CHECK at its turn";
                return;
            }
            was = get_value(&o.loc, o.leaf, kept ? SW_GET_ADMIN : SW_GET_OPER);
            o.held = held_by_siblings(o);
            before = snapshot(slot);
            std::tie(rc, msg) = set_value(&o.loc, o.leaf, o.set, SW_SET_COMMIT);
            if (rc == 0 || turn == SW_STATE_SETTLE_PASSES || set_value(&o.loc, o.leaf, o.set, SW_SET_CHECK).first == 0)
                break;
            sync(SW_SYNC_PASS);
        }
        check(rc == 0, o, "commit", show(o.leaf, o.set) + " passed CHECK but COMMIT answers: " + msg);
        if (rc != 0)
            return;
        o.taken = true;
        o.committed = !command && !(u && u->handling == STORE_ONLY);
        o.restore = !command && was.rc == 0 && !(was.v == o.set);
        o.was = was.v;
        sync(SW_SYNC_WRITEQ);
        Snapshot after = snapshot(slot);
        // What moves again with nothing set is the model's or the poller's
        // own: in this pair not the object's effect, and never taken for a
        // refused value's.
        // A byte is the model's own once it moved so twice: a write the
        // driver made at the pass that fell in between moves once.
        Changes again = changed(after, snapshot(slot));
        for (const auto &c : again)
            if (++moved_again[c] == 2)
                noise.insert(c);
        for (const auto &c : changed(before, after)) {
            if (!idle.count(c) && !again.count(c))
                o.effect.insert(c);
            else
                o.masked = true;
        }
        o.reached = !o.effect.empty();
        Read admin = get_value(&o.loc, o.leaf, SW_GET_ADMIN);
        check(!kept || (admin.rc == 0 && admin.v == o.set), o, "admin",
              "admin reads " + show(o.leaf, admin.v) + " (" + std::to_string(admin.rc) + ") after " +
                  show(o.leaf, o.set));
        if (!o.reached && !o.reason && (o.set == o.admin || o.set == o.oper))
            o.reason = "the only valid value is the one in force";
        if (!o.reached)
            o.before = std::move(before);
    }

    // A refused value judged, then the value held before goes back unless
    // the object keeps its setting for now.
    void conclude(Object &o, bool keep)
    {
        if (o.taken && !o.refused.empty())
            check_refused(o, model_slot(o), o.kept);
        if (o.taken && o.restore && !keep && !restore(o))
            not_restored(o);
        if (o.preset) {
            const auto [leaf, was] = *o.preset;
            if (set_value(&o.loc, leaf, was, SW_SET_COMMIT).first != 0)
                unrestored.push_back(std::string(o.loc.text) + " " + leaf->name + " = " + show(leaf, was));
            sync(SW_SYNC_WRITEQ);
            o.preset.reset();
        }
    }

    // The preset an object's turn needs, set: false when it is refused.
    bool set_preset(Object &o)
    {
        for (const Preset &p : presets) {
            if (!name_matches(p.name, o.leaf->name) || !family_matches(p.families, o.element->family))
                continue;
            const oid_entry *leaf = oidtree_csl(find_csl_from_name(p.needs));
            if (!leaf)
                return false;
            const Read was = get_value(&o.loc, leaf, SW_GET_ADMIN);
            if (was.rc != 0 || set_value(&o.loc, leaf, Value{p.value, ""}, SW_SET_COMMIT).first != 0)
                return false;
            o.preset = {leaf, was.v};
            sync(SW_SYNC_WRITEQ);
        }
        return true;
    }

    // Objects of different modules each committed, their oper awaited
    // together, then each concluded.
    void sweep_batch(const std::vector<Object *> &batch)
    {
        for (Object *o : batch)
            commit(*o);
        late_effects(batch, await_oper(batch));
        for (Object *o : batch)
            check_siblings(*o, batch);
        for (Object *o : batch)
            conclude(*o, false);
    }

    // A setting a driver keeps in its image (oper shows it at once) or
    // for its configuration pass reaches the model with the next pass,
    // waited for here if oper was not.  Told apart only for the one object
    // of its module in the batch that moved nothing at once, and counted
    // only: a refused value's effect is judged by what the COMMIT moved at
    // once.  A chassis-wide object's is not told apart from a pass's own.
    void late_effects(const std::vector<Object *> &batch, bool passed)
    {
        std::map<int, std::vector<Object *>> quiet;  // model slot -> objects that moved nothing
        for (Object *o : batch)
            if (o->before && !o->reason && model_slot(*o) != 0)
                quiet[model_slot(*o)].push_back(o);
        if (!quiet.empty() && !passed) {
            const auto t0 = std::chrono::steady_clock::now();
            const int marker = rpc_sync_start(SW_SYNC_PASS);
            skip_next_window();
            EXPECT_TRUE(marker_gone(marker)) << "sync marker " << marker;
            waited[SW_SYNC_PASS] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            synced[SW_SYNC_PASS]++;
        }
        for (const auto &[slot, candidates] : quiet) {
            // Since the first of them was committed: the module's moves
            // that no object of the batch made at once.
            const Snapshot &first = *candidates.front()->before;
            bool moved = false, masked = false;
            for (const auto &c : changed(first, snapshot(slot))) {
                const bool made = std::any_of(batch.begin(), batch.end(), [&](const Object *b) {
                    return b->effect.count(c);
                });
                const bool own = idle.count(c) || noise.count(c);
                moved = moved || (!own && !made);
                masked = masked || (own && !made);
            }
            for (Object *o : candidates)
                o->masked = o->masked || masked;
            if (moved && candidates.size() == 1)
                candidates.front()->reached = candidates.front()->late = true;
            else if (moved)
                for (Object *o : candidates)
                    if (!o->reason)
                        o->reason = SW_NOT_TOLD_APART;
        }
        for (Object *o : batch)
            o->before.reset();
    }

    // One poll pass, or less when `done` holds first.
    void await_pass_or(const std::function<bool()> &done)
    {
        const int marker = rpc_sync_start(SW_SYNC_PASS);
        skip_next_window();
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            const bool gone = rpc_sync_wait(marker, SW_OPER_POLL_MS) == 1;
            return done() || gone;
        })) << "sync marker " << marker;
    }

    // sbtd on simchassis serving the description, this client and the
    // control channel up, once every described module is in and its row
    // published; the caller takes the elements when it needs them.
    void start_on(const char *description, const char *client)
    {
        start_script(description);
        ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
        EXPECT_EQ(wait_modules_in(description), "");
        const json described = json::parse(e2e::read_file(description), nullptr, false);
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return modules_published(described); }));
        rpc_init(client);
        control = std::make_unique<Control>(run_dir + "/simchassis.ctl");
        ASSERT_TRUE(control->ok());
        learn_devices();
    }

    void sweep(const char *description)
    {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(start_on(description, "sweep"));
        new_log();
        // Bytes that move while nothing is set are the poller's and the
        // models' own: no effect is read from them.  Compared row by row,
        // so that a byte that moves and comes back (a channel selected
        // for a read) shows too.  What the modules take once as they come
        // up (a configuration block the first passes send) has come first,
        // and so have the rows of the tables those passes publish.
        for (int pass = 0; pass < 2; pass++)
            sync(SW_SYNC_PASS);
        ASSERT_NO_FATAL_FAILURE(load_elements());
        Snapshot quiet = snapshot();
        for (const Target &t : targets) {
            read_all(t);
            probe(t);
            new_log();
            learn_devices();
            Snapshot probed = snapshot();
            const Changes moved = changed(quiet, probed);
            idle.insert(moved.begin(), moved.end());
            quiet = std::move(probed);
        }
        noise = idle;
        baseline = quiet;
        std::cerr << "probed " << targets.size() << " rows in " << since(started) << " s\n";
        // The objects of each port and of each module itself in their
        // order, their turns taken together: a module's own object alone
        // among its module's, and never one object on two ports of a module
        // at once (ports may share a setting: a preferred pair, a mode).  An
        // object whose effect is looked for in every model (chassis-wide,
        // remote) goes alone, in its place.
        std::vector<Object *> deferred;
        std::map<std::pair<int, int>, std::deque<Object *>> turns;  // (model slot, port) -> objects
        auto take_turns = [&] {
            while (!turns.empty()) {
                std::vector<Object *> batch;
                std::set<int> whole;                              // slots a module's own object takes
                std::set<std::pair<int, std::string>> in_batch;   // (slot, object) taken
                for (auto it = turns.begin(); it != turns.end();) {
                    const int slot = it->first.first, port = it->first.second;
                    Object *o = it->second.front();
                    const bool busy = whole.count(slot) || in_batch.count({slot, o->leaf->name}) ||
                                      (port == 0 && std::any_of(in_batch.begin(), in_batch.end(),
                                                                [&](const auto &t) { return t.first == slot; }));
                    if (busy) {
                        it++;
                        continue;
                    }
                    if (port == 0)
                        whole.insert(slot);
                    in_batch.insert({slot, o->leaf->name});
                    batch.push_back(o);
                    it->second.pop_front();
                    it = it->second.empty() ? turns.erase(it) : std::next(it);
                }
                sweep_batch(batch);
            }
        };
        for (Object &o : objects) {
            if (oper_listed(o)) {
                deferred.push_back(&o);
            } else if (model_slot(o) == 0) {
                take_turns();
                sweep_batch({&o});
            } else {
                turns[{model_slot(o), lane(o)}].push_back(&o);
            }
        }
        take_turns();
        for (Object *o : deferred) {
            commit(*o);
            check_siblings(*o);
            o->before.reset();
            conclude(*o, true);
        }
        await_oper(deferred);
        // Undone in reverse; one refused while a later one still held
        // (a speed under auto-negotiation off) goes back in a second round.
        std::vector<Object *> left;
        for (auto o = deferred.rbegin(); o != deferred.rend(); o++)
            if ((*o)->restore && !restore(**o))
                left.push_back(*o);
        for (Object *o : left)
            if (!restore(*o))
                not_restored(*o);
        for (const Target &t : absent)
            check_absent(t);
        check_rows_without_element(description);
        std::cerr << "committed " << objects.size() << " objects by " << since(started) << " s\n";
        check_reached(description);
        report(description, std::chrono::steady_clock::now() - started);
        rpc_fini();
        control.reset();
        finish_run();
    }

    // A row its table does not hold takes no setting: the value the row
    // at the same ifIndex took is refused there at CHECK and at COMMIT,
    // and admin does not read it back.
    void check_absent(const Target &t)
    {
        for (const Object &o : objects) {
            if (o.element != t.element || o.loc.table != t.loc.table || o.valid.empty())
                continue;
            const Value v = o.taken ? o.set : o.valid.front();
            const Object at{t.element, t.loc, o.leaf, {}, {}};
            // What the row reads before (a default answered for any row)
            // is no setting taken.
            const Read was = get_value(&t.loc, o.leaf, SW_GET_ADMIN);
            const int checked = set_value(&t.loc, o.leaf, v, SW_SET_CHECK).first;
            const auto [rc, msg] = set_value(&t.loc, o.leaf, v, SW_SET_COMMIT);
            sync(SW_SYNC_WRITEQ);
            const Read admin = get_value(&t.loc, o.leaf, SW_GET_ADMIN);
            const std::string value = show(o.leaf, v);
            check(checked != 0, at, "absent", value + " taken at CHECK at a row the table does not hold");
            check(rc != 0, at, "absent", value + " taken at COMMIT at a row the table does not hold");
            check(admin.rc != 0 || !(admin.v == v) || (was.rc == 0 && was.v == v), at, "absent",
                  value + " reads back as admin");
        }
    }

    // Every table of more than one index, and every table at a slot,
    // refuses a row whose element does not exist (a slot past any
    // chassis's, an ifIndex no chassis has) or is of another kind (the
    // management module's, where the table publishes no row of it): at
    // CHECK and at COMMIT, nothing stored.  One value a column takes is
    // asked at each such row.
    void check_rows_without_element(const char *description)
    {
        const json described = json::parse(e2e::read_file(description), nullptr, false);
        const uint32_t manager = described.is_object() ? described.value("management_slot", 0u) : 0u;
        constexpr uint32_t NO_SLOT = 99, IFINDEX_CHASSIS = 100000, IFINDEX_SLOT = 1000;
        static const Element nowhere{{}, "no element"};
        struct Asked {
            location loc;
            const oid_entry *leaf;
            Value v;
            Read was;
            int checked, committed;
        };
        std::vector<Asked> asked;
        init_tablecache();
        for (uint32_t t = TABLE_CHASSIS; t < NTABLES; t++) {
            const oid_entry *entry = oidtree_table(t);
            if (!entry || t == TABLE_CHASSIS || t == TABLE_SLOT || t == TABLE_PORT)
                continue;
            const bool by_ifindex = entry->idx_type == TYPE_IfIndex && entry->nidx > 1;
            const bool at_slot = entry->idx_type == TYPE_Unsigned && entry->nidx > 2;  // chassis.slot.key...
            if (!by_ifindex && !at_slot)
                continue;
            // Whether the table publishes a row of the management module.
            bool manager_rows = false;
            table_cache *tc = get_table(t);
            for (int32_t i = 0; tc && tc->locs && i < tc->count; i++) {
                const location &r = tc->locs[i];
                manager_rows = manager_rows || (by_ifindex ? r.idx[0] / IFINDEX_SLOT == IFINDEX_CHASSIS / IFINDEX_SLOT + manager
                                                           : r.idx[0] == 1 && r.idx[1] == manager);
            }
            if (tc)
                put_table(tc);
            std::vector<std::vector<uint32_t>> firsts;  // the leading index words of each row asked
            if (by_ifindex) {
                firsts = {{IFINDEX_CHASSIS + NO_SLOT * IFINDEX_SLOT + 1}, {999999}};
                if (manager && !manager_rows)
                    firsts.push_back({IFINDEX_CHASSIS + manager * IFINDEX_SLOT + 1});
            } else {
                firsts = {{1, NO_SLOT}};
                if (manager && !manager_rows)
                    firsts.push_back({1, manager});
            }
            for (const std::vector<uint32_t> &first : firsts) {
                location loc;
                loc_init(&loc, t);
                for (uint32_t i = 0; i < entry->nidx && i < LOC_IDX_WORDS; i++)
                    loc.idx[i] = i < first.size() ? first[i] : 1;
                loc.nidx = static_cast<int32_t>(entry->nidx);
                loc_s_update(&loc);
                for (const oid_entry *const *it = entry->items; it && *it; it++) {
                    const oid_entry *leaf = *it;
                    if (!(leaf->leaf.flags & LEAF_CONFIGURABLE) || !leaf->leaf.tag ||
                        is_csl_tag_metamib(leaf->leaf.tag) || !is_word(leaf->leaf.type))
                        continue;
                    for (const Value &v : candidates(leaf, &loc, Value{}, Value{})) {
                        oid_value d{};
                        d.u32 = static_cast<uint32_t>(v.word);
                        if (oid_value_data_validate(leaf->leaf.tag, &d) != 0)
                            continue;  // refused as a value, which tells nothing of the row
                        Asked a{loc, leaf, v, get_value(&loc, leaf, SW_GET_ADMIN), 0, 0};
                        a.checked = set_value(&loc, leaf, v, SW_SET_CHECK).first;
                        a.committed = set_value(&loc, leaf, v, SW_SET_COMMIT).first;
                        asked.push_back(a);
                        break;
                    }
                }
            }
        }
        fini_tablecache();
        sync(SW_SYNC_WRITEQ);
        for (const Asked &a : asked) {
            const Object at{&nowhere, a.loc, a.leaf, {}, {}};
            const std::string value = show(a.leaf, a.v);
            const Read admin = get_value(&a.loc, a.leaf, SW_GET_ADMIN);
            check(a.checked != 0, at, "absent", value + " taken at CHECK at a row no element holds");
            check(a.committed != 0, at, "absent", value + " taken at COMMIT at a row no element holds");
            check(admin.rc != 0 || !(admin.v == a.v) || (a.was.rc == 0 && a.was.v == a.v), at, "absent",
                  value + " reads back as admin at a row no element holds");
        }
        std::cerr << "asked " << asked.size() << " rows no element holds\n";
    }

    // The objects this description's list names as reaching their model
    // (those every one of three runs saw reach it), by location and name:
    // each must reach it again; one that reaches it and is not listed is
    // reported.  With
    // SWEEP_REACHED_OUT naming a folder, the objects this run saw reach
    // their model are written there, one file per description.
    static std::string list_name(const char *description)
    {
        std::string stem = description;
        stem = stem.substr(stem.rfind('/') + 1);
        return stem.substr(0, stem.rfind('.')) + ".txt";
    }

    static std::string object_key(const Object &o) { return std::string(o.loc.text) + " " + o.leaf->name; }

    void check_reached(const char *description)
    {
        std::set<std::string> listed;
        std::istringstream lines(e2e::read_file(std::string(SB_TEST_DATA_DIR) + "/reached/" + list_name(description)));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#')
                listed.insert(line);
        std::set<std::string> reached, swept;
        std::map<std::string, std::string> where;  // key -> a byte it moved
        std::map<std::pair<int, std::string>, std::vector<const Object *>> missed;  // (model slot, object) -> missed
        std::map<std::pair<int, std::string>, int> held;                            // -> listed
        for (const Object &o : objects) {
            const std::string key = object_key(o);
            swept.insert(key);
            // An object with a reason not to be seen (what only the store
            // keeps, what the next pass writes, a command that runs on its
            // own time), and a chassis-wide object, whose effect is not
            // told apart from the models' own, meet a byte only by when the
            // passes fall: they are held to no line.
            if (model_slot(o) == 0 || unobservable_entry(o.leaf->name, o.element->family))
                continue;
            if (o.reached) {
                reached.insert(key);
                where[key] = o.effect.empty() ? "by the next pass"
                                              : o.effect.begin()->first + "+" + std::to_string(o.effect.begin()->second);
            }
            else if (listed.count(key))
                missed[{model_slot(o), o.leaf->name}].push_back(&o);
            if (listed.count(key))
                held[{model_slot(o), o.leaf->name}]++;
        }
        // A driver that stops writing its hardware misses on every port:
        // an object listed on two ports or more of a module that reaches
        // the model on none fails where a new value was committed and no
        // byte moved at all, at once or by the next pass; a port's single
        // miss (a pass that fell between) is reported.  Where a reason
        // holds (one of several the next pass moved together, the value
        // in force) or a byte moved that counts as the model's own (which
        // one the passes teach depends on when they fall), the miss tells
        // nothing: reported only.
        for (const auto &[at, misses] : missed) {
            const bool every = held[at] >= 2 && misses.size() == static_cast<size_t>(held[at]);
            for (const Object *o : misses) {
                const std::string why = std::string("listed as reaching its model, ") + show(o->leaf, o->set) +
                                        " moved nothing there now" +
                                        (o->reason ? std::string(" (") + o->reason + ")" : "");
                if (every && !o->reason && !o->masked)
                    check(false, *o, "reached", why + " (nor on the module's other listed ports)");
                else
                    unswept.push_back(object_key(*o) + ": " + why);
            }
        }
        // A row its table had not published when the sweep began is not
        // swept: reported.
        for (const std::string &key : listed)
            if (!swept.count(key))
                unswept.push_back(key + ": not swept");
        for (const std::string &key : reached)
            if (!listed.count(key))
                unlisted.push_back(key + " (" + where[key] + ")");
        if (const char *out = getenv("SWEEP_REACHED_OUT")) {
            std::ofstream file(std::string(out) + "/" + list_name(description));
            for (const std::string &key : reached)
                file << key << "\n";
        }
    }

    void report(const char *description, std::chrono::steady_clock::duration took)
    {
        std::ostringstream out;
        for (const Object &o : objects) {
            Tally &t = tallies[o.element->family];
            t.swept++;
            t.reached += o.reached;
            t.late += o.late;
            t.refused += o.refused_ok;
            if (!o.reached) {
                const char *why = o.reason ? o.reason : "not seen: no memory or commit log of the model changed";
                t.unobserved[why]++;
                if (!o.reason)
                    out << "  " << o.loc.text << " " << o.leaf->name << " = " << show(o.leaf, o.set)
                        << ": nothing in the model changed\n";
            }
        }
        out << "sweep of " << description << ": "
            << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s\n";
        for (const auto &[family, t] : tallies) {
            out << "  " << family << ": " << t.swept << " swept, " << t.reached << " reached the model ("
                << t.late << " by the next pass), " << t.refused << " refused as expected\n";
            for (const auto &[why, n] : t.unobserved)
                out << "      " << n << " not observable: " << why << "\n";
        }
        for (const KnownFault &k : known_faults) {
            const auto seen = known_seen.find(&k);
            if (seen != known_seen.end()) {
                for (const auto &[family, n] : seen->second)
                    out << "  known fault seen, " << family << ", " << n << " objects: " << k.name << " " << k.check
                        << " (" << k.fault << ")\n";
                out << "    as: " << known_example[&k] << "\n";
                continue;
            }
            const bool swept = std::any_of(objects.begin(), objects.end(), [&](const Object &o) {
                return name_matches(k.name, o.leaf->name) && family_matches(k.families, o.element->family);
            });
            if (swept)
                out << "  known fault not seen: " << k.name << " " << k.check << " (" << k.fault << ")\n";
        }
        for (const auto &[pass, n] : oper_passes)
            out << "  oper followed "
                << (pass < 0 ? "while the reports were fetched" : "in pass " + std::to_string(pass + 1) + " waited for")
                << ": " << n << " objects\n";
        for (const auto &[kind, t] : waited)
            out << "  waited " << synced[kind] << " times for " << (kind == SW_SYNC_PASS ? "a pass" : "the queue")
                << ": " << static_cast<int>(t) << " s\n";
        for (const std::string &r : unrestored)
            out << "  not restored (refused now): " << r << "\n";
        for (const std::string &key : unlisted)
            out << "  reached its model, not listed: " << key << "\n";
        for (const std::string &key : unswept)
            out << "  listed, not seen: " << key << "\n";
        std::cout << out.str();
    }
};

#include "replug_pass.h"

// Each description is swept, and re-plugged in a suite of its own.
#define SWEEP(suite, path)                                   \
    using suite = Sweep;                                     \
    TEST_F(suite, EveryWritableObject) { sweep(path); }      \
    using suite##Replug = Replug;                            \
    TEST_F(suite##Replug, EverySettingComesBack) { replug(path); }

SWEEP(DefaultSweep, CHASSIS_DIR "/default.json")
SWEEP(HdLqd384Sweep, CHASSIS_DIR "/hd_lqd_384.json")
SWEEP(HdLqd384ProxySweep, CHASSIS_DIR "/hd_lqd_384_proxy.json")
SWEEP(HdLqd460Sweep, CHASSIS_DIR "/hd_lqd_460.json")
SWEEP(HdLqd460CardsSweep, CHASSIS_DIR "/hd_lqd_460_cards.json")
SWEEP(HdLqdCardsSweep, CHASSIS_DIR "/hd_lqd_cards.json")
SWEEP(Lqd317Sweep, CHASSIS_DIR "/lqd_317.json")
SWEEP(OpticalSweep, CHASSIS_DIR "/optical.json")
SWEEP(PassiveSweep, CHASSIS_DIR "/passive.json")
SWEEP(RmSweep, CHASSIS_DIR "/rm.json")
SWEEP(Vx520AmplifiersSweep, CHASSIS_DIR "/vx520_amplifiers.json")
SWEEP(Vx520ConvertersSweep, CHASSIS_DIR "/vx520_converters.json")
SWEEP(Vx520LinksSweep, CHASSIS_DIR "/vx520_links.json")
SWEEP(Vx520NkrSweep, CHASSIS_DIR "/vx520_nkr.json")
SWEEP(Vx520OsaSweep, CHASSIS_DIR "/vx520_osa.json")
SWEEP(Vx520Osw128Sweep, CHASSIS_DIR "/vx520_osw128.json")
SWEEP(Vx520QsfpSweep, CHASSIS_DIR "/vx520_qsfp.json")
SWEEP(Vx520RemoteSweep, CHASSIS_DIR "/vx520_remote.json")
SWEEP(Vx520RmT1e1Sweep, CHASSIS_DIR "/vx520_rm_t1e1.json")
SWEEP(Vx520ServiceSweep, CHASSIS_DIR "/vx520_service.json")
SWEEP(Vx520SwitchesSweep, CHASSIS_DIR "/vx520_switches.json")
SWEEP(Vx520T1e1qzSweep, CHASSIS_DIR "/vx520_t1e1qz.json")
SWEEP(Vx520T3e3qzSweep, CHASSIS_DIR "/vx520_t3e3qz.json")
SWEEP(Vx520TwoSlotSweep, CHASSIS_DIR "/vx520_two_slot.json")
SWEEP(Vx520VkrSweep, CHASSIS_DIR "/vx520_vkr.json")
SWEEP(Vx520Zht1e1Sweep, CHASSIS_DIR "/vx520_zht1e1.json")

}  // namespace
