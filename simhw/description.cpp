// Chassis description files (format in simhw/chassis/default.json) and
// their placement on the simulated board.
#include "simhw/chassis.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/sbt.h"
#include "simhw/modules/vx520_zq16.h"
#include "simhw/modules/zbt.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using json = nlohmann::json;

// The chassis served without a description file; simhw/chassis/default.json
// holds the same text.
constexpr const char *default_text = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [
    {"slot": 1, "board_id": 457, "revision": 1,
     "pluggables": [
       {"port": 3,
        "a0": ["03 04 07 00 00 00 00 00 00 00 00 06 67 00 00 00",
               "00 00 00 00 53 49 4D 55 4C 41 54 45 44 20 53 46",
               "50 20 20 20 00 00 00 00 53 49 4D 2D 53 46 50 2D",
               "31 47 20 20 20 20 20 20 41 20 20 20 03 52 00 E6",
               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
               "00 00 00 00 00 00 00 00 00 00 00 00 68 80 03 EB"],
        "a2": ["4B 00 FB 00 46 00 00 00 8C A0 75 30 88 B8 79 18",
               "C3 50 03 E8 AF C8 05 DC 4E 20 03 E8 3D E9 04 EB",
               "27 10 00 64 1F 07 00 7E 00 00 00 00 00 00 00 00",
               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 31",
               "23 00 80 E8 0B B8 13 88 07 D0 00 00 00 00 00 00",
               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"]}
     ]},
    {"slot": 2, "board_id": 74, "revision": 3},
    {"slot": 3, "board_id": 272, "revision": 2, "model": "vx520_2sfp", "port_codes": [125, 125]},
    {"slot": 4, "board_id": 255, "revision": 1, "model": "asbt"}
  ]
})";

// Identification EEPROM: board id low byte, port codes, revision, board id
// high bits, then from byte 5 two MACs, the serial number, the TLV marker
// and the TLV items (checksum, tag, length, value).
constexpr size_t EEP_BOARD_LOW = 0, EEP_PORT_CODES = 1, EEP_REVISION = 3, EEP_BOARD_HIGH = 4;
// The EEP_SERIAL, EEP_MARKER and EEP_TLV offsets below count from here, not from the start of the
// EEPROM: the serial starts at byte 17, the marker at 29 and the first TLV item at 31.
constexpr size_t EEP_AREA = 5;
constexpr size_t EEP_MAC_SIZE = 6;
constexpr size_t EEP_SERIAL = 12, EEP_SERIAL_SIZE = 12;
constexpr size_t EEP_MARKER = 24;
constexpr uint16_t EEP_TLV_MARKER = 0x0123;
constexpr size_t EEP_TLV = 26;
constexpr uint8_t EEP_TLV_SLOT_MODEL = 3;

// Management-module ports with a pluggable cage.
constexpr uint32_t management_ports[] = {2, 3};

// A new kind also needs its name in the messages of parse() and a branch in sim_chassis_build,
// which takes whatever is not "sbt" for a zbt.
constexpr const char *chassis_kinds[] = {"sbt", "zbt"};

// Thrown by fail() with the finished message. It does not derive from std::exception, so guarded()
// catches it by its own handler.
struct problem {
    std::string text;
};

// An empty where gives what alone; otherwise the quoted path comes first, as in "slots[0].slot" is
// missing.
[[noreturn]] void fail(const std::string &where, const std::string &what)
{
    throw problem{where.empty() ? what : "\"" + where + "\" " + what};
}

// Refuses unknown keys, so that a misspelt optional key is reported instead of silently taking its
// default. It is also the check that j is an object, which is why the parsers call it before they
// read members.
void check_keys(const json &j, const std::string &where, std::initializer_list<const char *> keys)
{
    if (!j.is_object())
        fail(where, "must be an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char *k : keys)
            known = known || it.key() == k;
        if (!known)
            fail(where.empty() ? it.key() : where + "." + it.key(), "is not a known key");
    }
}

// Null means the key is absent. A JSON null comes back as a pointer to a null value, which the
// type checks of the callers then refuse. The pointer leads into j and must not outlive it.
const json *member(const json &j, const char *key)
{
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// Both bounds are inclusive. The fallback for an absent optional key is returned without a range
// check.
uint32_t number(const json &j, const char *key, const std::string &where, uint32_t lo, uint32_t hi,
                bool required, uint32_t fallback = 0)
{
    std::string path = where.empty() ? key : where + "." + key;
    const json *v = member(j, key);
    if (!v) {
        if (required)
            fail(path, "is missing");
        return fallback;
    }
    // The comparison is made in 64 bits, so -1 stays below a lo of 0 instead of wrapping to a
    // large value. Integers from 2^63 up turn negative in get<int64_t>() and are refused too. 3.0
    // is refused as a float.
    if (!v->is_number_integer() || v->get<int64_t>() < lo || v->get<int64_t>() > hi)
        fail(path, "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return static_cast<uint32_t>(v->get<int64_t>());
}

// Hex bytes in a string, or in an array of strings read one after the
// other; blanks, ':' and '-' may separate them.  Padded with 0xFF.
std::vector<uint8_t> image(const json &j, const char *key, const std::string &where)
{
    // The result has SIM_EEPROM_SIZE bytes whether the key is there or not. A caller that must
    // tell an absent key from an image of 0xFF asks member() first.
    std::string path = where + "." + key;
    const json *v = member(j, key);
    std::vector<uint8_t> out;
    if (v) {
        std::string text;
        if (v->is_string()) {
            text = v->get<std::string>();
        } else if (v->is_array()) {
            for (const json &part : *v) {
                if (!part.is_string())
                    fail(path, "must be a string of hex bytes or an array of such strings");
                // The blank ends a byte at the end of each string, so "4" followed by "B" is
                // refused as two single digits and not joined to 4B.
                text += part.get<std::string>() + " ";
            }
        } else {
            fail(path, "must be a string of hex bytes or an array of such strings");
        }
        std::string digits;
        // One step past the end supplies a blank, which flushes the last byte: in "4B 00" the 00
        // is stored at i = 5.
        for (size_t i = 0; i <= text.size(); i++) {
            char c = i < text.size() ? text[i] : ' ';
            // The cast matters because isxdigit is undefined for negative values, which a
            // non-ASCII character can have where char is signed.
            if (isxdigit(static_cast<unsigned char>(c))) {
                digits += c;
                continue;
            }
            if (c != ' ' && c != ':' && c != '-' && c != '\t' && c != '\n')
                fail(path, std::string("holds '") + c + "', not a hex digit");
            // Several separators in a row, or one at the start, end no byte.
            if (digits.empty())
                continue;
            // Separators between bytes are required: "4B00" collects four digits and is refused,
            // as is a lone "4".
            if (digits.size() != 2)
                fail(path, "holds \"" + digits + "\", not a byte of two hex digits");
            out.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
        if (out.size() > SIM_EEPROM_SIZE)
            fail(path, "holds " + std::to_string(out.size()) + " bytes, more than " +
                           std::to_string(SIM_EEPROM_SIZE));
    }
    out.resize(SIM_EEPROM_SIZE, 0xFF);
    return out;
}

// A "model" key: a name, or an object of the name and the parameters.
void parse_model(const json &j, const std::string &where, std::string *name, sim_params *params)
{
    // Without the key, name and params stay as the caller set them. An empty name reaches
    // sim_chassis_build as a module without a model.
    const json *m = member(j, "model");
    if (!m)
        return;
    std::string path = where + ".model";
    if (m->is_string()) {
        *name = m->get<std::string>();
        return;
    }
    if (!m->is_object())
        fail(path, "must be a model name or an object of \"name\" and parameters");
    const json *n = member(*m, "name");
    if (!n || !n->is_string())
        fail(path + ".name", "must be a model name");
    *name = n->get<std::string>();
    // Each key besides "name" is passed on as a parameter unseen; only its value is checked here,
    // as a whole number that fits 32 bits.
    for (auto it = m->begin(); it != m->end(); ++it)
        if (it.key() != "name")
            (*params)[it.key()] = number(*m, it.key().c_str(), path, 0, 0xFFFFFFFFu, true);
}

// "port_codes": the two port codes of an identification EEPROM.
void port_codes(const json &j, const std::string &where, uint8_t codes[2])
{
    const json *v = member(j, "port_codes");
    if (!v)
        return;
    std::string path = where + ".port_codes";
    if (!v->is_array() || v->size() != 2)
        fail(path, "must be an array of two port codes");
    // The first code may already be stored when the second fails. That does no harm, as the
    // exception discards the whole descriptor.
    for (size_t i = 0; i < 2; i++) {
        const json &c = (*v)[i];
        if (!c.is_number_integer() || c.get<int64_t>() < 0 || c.get<int64_t>() > 255)
            fail(path, "must hold whole numbers from 0 to 255");
        codes[i] = static_cast<uint8_t>(c.get<int64_t>());
    }
}

// {"N": HEX, ...}: upper pages of a pluggable by number.
void pages(const json &j, const char *key, const std::string &where, std::map<uint32_t, std::vector<uint8_t>> *out)
{
    const json *v = member(j, key);
    if (!v)
        return;
    std::string path = where + "." + key;
    if (!v->is_object())
        fail(path, "must be an object of page numbers and hex bytes");
    for (auto it = v->begin(); it != v->end(); ++it) {
        const std::string &n = it.key();
        // Length and digits are tested before std::stoul runs, so it can neither throw nor
        // overflow. "255" passes, "256" and "-1" do not, and "007" counts as page 7.
        if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos || std::stoul(n) > 255)
            fail(path + "." + n, "is not a page number from 0 to 255");
        (*out)[static_cast<uint32_t>(std::stoul(n))] = image(*v, n.c_str(), path);
    }
}

// The keys are read first and sim_pluggable_check runs last, on the complete descriptor. The
// message adds the port because an array index alone says little about which cage is meant.
void parse_pluggable(const json &pj, const std::string &at, sim_pluggable_desc *d)
{
    check_keys(pj, at, {"port", "model", "a0", "a2", "lower", "pages", "a2_pages"});
    d->port = number(pj, "port", at, 1, 255, true);
    parse_model(pj, at, &d->model, &d->params);
    d->a0 = image(pj, "a0", at);
    d->a2 = image(pj, "a2", at);
    d->lower = image(pj, "lower", at);
    pages(pj, "pages", at, &d->pages);
    pages(pj, "a2_pages", at, &d->a2_pages);
    std::string error;
    if (sim_pluggable_check(d, &error) != 0)
        fail(at + ".model", "(port " + std::to_string(d->port) + "): " + error);
}

// Serves both the entries of a chassis description and a single module from sim_module_parse,
// where the path is empty. slots is the highest slot number accepted.
void parse_module(const json &j, const std::string &where, uint32_t slots, sim_module_desc *m)
{
    check_keys(j, where, {"slot", "board_id", "revision", "model", "port_codes", "eeprom", "pluggables", "pec"});
    m->slot = number(j, "slot", where, 1, slots, true);
    m->board_id = number(j, "board_id", where, 0, 0xFFFF, true);
    m->revision = number(j, "revision", where, 0, 255, false);
    parse_model(j, where, &m->model, &m->params);
    port_codes(j, where, m->port_codes);
    // The port codes must be parsed before this line, as they go into the generated image. An
    // explicit "eeprom" is taken as it is and not compared with board_id, revision or port_codes.
    m->eeprom = member(j, "eeprom") ? image(j, "eeprom", where)
                                    : sim_chassis_eeprom(m->board_id, m->revision, m->port_codes);
    if (const json *pec = member(j, "pec")) {
        if (!pec->is_boolean())
            fail(where + ".pec", "must be true or false");
        m->pec = pec->get<bool>();
    }
    const json *p = member(j, "pluggables");
    if (p && !p->is_array())
        fail(where + ".pluggables", "must be an array");
    // Catches a second pluggable for the same cage: insert() reports false for a port already in
    // the set.
    std::set<uint32_t> ports;
    for (size_t i = 0; p && i < p->size(); i++) {
        std::string at = where + ".pluggables[" + std::to_string(i) + "]";
        sim_pluggable_desc d;
        parse_pluggable((*p)[i], at, &d);
        if (!ports.insert(d.port).second)
            fail(at + ".port", "repeats port " + std::to_string(d.port));
        m->pluggables.push_back(std::move(d));
    }
    std::string error;
    // Only a negative result refuses the module. One that passes here can still fail to be placed,
    // which sim_chassis_build reports in its unplaced list.
    if (sim_model_check(m, &error) < 0)
        fail(where + ".model", "(slot " + std::to_string(m->slot) + "): " + error);
}

// Runs a parse step on JSON text, turning its failures into *error.
template <typename F>
int guarded(const std::string &text, std::string *error, F step)
{
    // The JSON tree lives only as long as the call of step, so step must copy out what it keeps.
    // The parse_error handler has to stand before the one for std::exception, its base class.
    try {
        step(json::parse(text));
    } catch (const json::parse_error &e) {
        // "[json.exception.parse_error.101] parse error at line 2, column 3: ..."
        std::string what = e.what();
        size_t at = what.find("] ");
        *error = at == std::string::npos ? what : what.substr(at + 2);
        return -1;
    } catch (const problem &p) {
        *error = p.text;
        return -1;
    } catch (const std::exception &e) {
        *error = e.what();
        return -1;
    }
    return 0;
}

// Fills *c as it goes and leaves it half filled when it throws; sim_chassis_parse therefore hands
// it a local descriptor. "slots" occurs twice: in "chassis" it is the number of slots, at the top
// level the list of modules.
void parse(const json &root, sim_chassis_desc *c)
{
    check_keys(root, "", {"chassis", "management_slot", "slots"});
    const json *ch = member(root, "chassis");
    if (!ch)
        fail("chassis", "is missing");
    check_keys(*ch, "chassis", {"kind", "board_id", "revision", "eeprom", "slots", "fpga_version", "loader", "status"});
    const json *kind = member(*ch, "kind");
    if (!kind || !kind->is_string())
        fail("chassis.kind", "must be one of \"sbt\", \"zbt\"");
    c->kind = kind->get<std::string>();
    bool known = false;
    for (const char *k : chassis_kinds)
        known = known || c->kind == k;
    if (!known)
        fail("chassis.kind", "must be one of \"sbt\", \"zbt\"");
    c->board_id = number(*ch, "board_id", "chassis", 0, 0xFFFF, false);
    c->revision = number(*ch, "revision", "chassis", 0, 255, false);
    c->eeprom = member(*ch, "eeprom") ? image(*ch, "eeprom", "chassis") : sim_chassis_eeprom(c->board_id, c->revision);
    // Read before the management slot and the modules, whose slot numbers are checked against this
    // count.
    c->slots = number(*ch, "slots", "chassis", 1, SIM_CHASSIS_MAX_SLOTS, true);
    // An absent key leaves no entry in params, which keeps it distinct from a key given as 0.
    for (auto [key, hi] : {std::pair{"fpga_version", 255u}, std::pair{"loader", 1u}, std::pair{"status", 0xFFFu}})
        if (member(*ch, key))
            c->params[key] = number(*ch, key, "chassis", 0, hi, true);
    c->management_slot = number(root, "management_slot", "", 1, c->slots, true);
    // A chassis without a "slots" list is valid and starts with no modules.
    const json *slots = member(root, "slots");
    if (!slots)
        return;
    if (!slots->is_array())
        fail("slots", "must be an array");
    std::set<uint32_t> seen;
    for (size_t i = 0; i < slots->size(); i++) {
        std::string at = "slots[" + std::to_string(i) + "]";
        sim_module_desc m;
        parse_module((*slots)[i], at, c->slots, &m);
        if (!seen.insert(m.slot).second)
            fail(at + ".slot", "repeats slot " + std::to_string(m.slot));
        // Checked here and not in parse_module, which does not know the management slot.
        if (m.slot == c->management_slot)
            for (const sim_pluggable_desc &p : m.pluggables) {
                bool ok = false;
                for (uint32_t port : management_ports)
                    ok = ok || port == p.port;
                if (!ok)
                    fail(at, "is the management slot, whose pluggables sit in ports 2 and 3 only");
            }
        c->modules.push_back(std::move(m));
    }
}

}  // namespace

// Builds an image for a board described without one. Null port_codes leave both code bytes at
// 0xFF, and so does the initial fill for the bytes not written below.
std::vector<uint8_t> sim_chassis_eeprom(uint32_t board_id, uint32_t revision, const uint8_t port_codes[2])
{
    std::vector<uint8_t> e(SIM_EEPROM_SIZE, 0xFF);
    e[EEP_BOARD_LOW] = static_cast<uint8_t>(board_id);
    e[EEP_PORT_CODES] = port_codes ? port_codes[0] : 0xFF;
    e[EEP_PORT_CODES + 1] = port_codes ? port_codes[1] : 0xFF;
    e[EEP_REVISION] = static_cast<uint8_t>(revision);
    // The board id is split over two bytes that are not neighbours: 457 is 0x1C9, so byte 0 holds
    // 0xC9 and byte 4 holds 0x01. The mask keeps bit 7 of this byte clear.
    e[EEP_BOARD_HIGH] = static_cast<uint8_t>((board_id >> 8) & 0x7F);
    // Two locally administered MACs and a serial number made from the board
    // id, then the TLV area with the slot model.
    for (int m = 0; m < 2; m++) {
        // The MACs fill bytes 5 to 10 and 11 to 16 and differ in the last byte only: board 457
        // gets 02 53 42 01 C9 00 and 02 53 42 01 C9 01.
        uint8_t *mac = &e[EEP_AREA + EEP_MAC_SIZE * m];
        const uint8_t bytes[EEP_MAC_SIZE] = {0x02, 0x53, 0x42, static_cast<uint8_t>(board_id >> 8),
                                             static_cast<uint8_t>(board_id), static_cast<uint8_t>(m)};
        std::copy(bytes, bytes + EEP_MAC_SIZE, mac);
    }
    std::string serial = "SIM" + std::to_string(board_id);
    // The field is zeroed first so that zeros, not 0xFF, follow the text. The copy below has no
    // bound of its own and relies on the id: up to 65535 the text takes at most 8 of the 12 bytes.
    std::fill_n(&e[EEP_AREA + EEP_SERIAL], EEP_SERIAL_SIZE, 0);
    std::copy(serial.begin(), serial.end(), &e[EEP_AREA + EEP_SERIAL]);
    // The marker is stored high byte first, as 01 23.
    e[EEP_AREA + EEP_MARKER] = static_cast<uint8_t>(EEP_TLV_MARKER >> 8);
    e[EEP_AREA + EEP_MARKER + 1] = static_cast<uint8_t>(EEP_TLV_MARKER & 0xFF);
    std::string model = "SIM-" + std::to_string(board_id);
    uint8_t *item = &e[EEP_AREA + EEP_TLV];
    item[1] = EEP_TLV_SLOT_MODEL;
    // The length counts the terminating zero: "SIM-74" has six characters and gives 7.
    item[2] = static_cast<uint8_t>(model.size() + 1);
    std::copy(model.begin(), model.end(), item + 3);
    item[3 + model.size()] = 0;
    // The checksum is the low byte of the sum of tag, length and value, without the checksum byte
    // itself. For board 74 that is 3 + 7 + 385 = 395, stored as 0x8B. The terminating zero adds
    // nothing and is left out of the loop.
    unsigned sum = item[1] + item[2];
    for (size_t i = 0; i < model.size(); i++)
        sum += item[3 + i];
    item[0] = static_cast<uint8_t>(sum);
    return e;
}

// Parses into a local descriptor and moves it out only on success, so *out is unchanged after a
// failure. The module and pluggable variants below work the same way.
int sim_chassis_parse(const std::string &text, sim_chassis_desc *out, std::string *error)
{
    sim_chassis_desc c;
    if (guarded(text, error, [&](const json &j) { parse(j, &c); }) != 0)
        return -1;
    *out = std::move(c);
    return 0;
}

// The empty path makes messages name the bare key, such as "slot". Rules that need the whole
// chassis, such as repeated slots or the management slot's ports, are not applied here.
int sim_module_parse(const std::string &text, uint32_t slots, sim_module_desc *out, std::string *error)
{
    sim_module_desc m;
    if (guarded(text, error, [&](const json &j) { parse_module(j, "", slots, &m); }) != 0)
        return -1;
    *out = std::move(m);
    return 0;
}

// Checks the pluggable by itself; whether its port is already taken is a matter for the caller.
int sim_pluggable_parse(const std::string &text, sim_pluggable_desc *out, std::string *error)
{
    sim_pluggable_desc p;
    if (guarded(text, error, [&](const json &j) { parse_pluggable(j, "", &p); }) != 0)
        return -1;
    *out = std::move(p);
    return 0;
}

int sim_chassis_load(const char *path, sim_chassis_desc *out, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = std::string(path) + ": cannot read: " + strerror(errno);
        return -1;
    }
    std::stringstream text;
    text << in.rdbuf();
    // The message is prefixed with the path, since the parser sees only text and cannot name the
    // file.
    if (sim_chassis_parse(text.str(), out, error) != 0) {
        *error = std::string(path) + ": " + *error;
        return -1;
    }
    return 0;
}

// The result is not looked at, so default_text must stay acceptable to parse(): after an edit it
// refuses, *out would be left as it was with no message.
void sim_chassis_default(sim_chassis_desc *out)
{
    std::string error;
    sim_chassis_parse(default_text, out, &error);
}

void sim_chassis_build(const sim_chassis_desc &d, std::vector<std::string> *unplaced)
{
    // Held for the whole placement, so no other holder of this mutex sees a half-built chassis.
    // Being recursive, it may be locked again by the functions called below.
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    sim_slot_count(d.slots);
    sim_set_slot(static_cast<int>(d.management_slot));
    if (d.kind != "sbt")
        sim_zbt_place_chassis(d);
    else if (!sim_vx520_zq16_place(d))  // a backplane unit places itself
        sim_sbt_place(0, SIM_SBT_CHASSIS, static_cast<uint8_t>(d.board_id), static_cast<uint8_t>(d.revision), d.eeprom);
    // A module that cannot be placed does not stop the others. Its message is appended to
    // *unplaced, which is not cleared first.
    for (const sim_module_desc &m : d.modules) {
        std::string error;
        // With an empty model name nothing is created, sim_slot_fill is skipped and error stays
        // empty; the message then names the board id instead. Otherwise ownership of the model
        // passes to sim_slot_fill.
        std::unique_ptr<sim_module> model = m.model.empty() ? nullptr : sim_model_create(m);
        if (!model || sim_slot_fill(m.slot, std::move(model), &error) != 0)
            unplaced->push_back("slot " + std::to_string(m.slot) + ": " +
                                (error.empty() ? "board id " + std::to_string(m.board_id) + " has no model yet"
                                               : error));
    }
}
