// A simulated chassis: what it holds, read from a description file, and
// placed on the kit's buses.
//
// Description file (JSON; simhw/chassis/default.json is the default chassis):
//   {"chassis": {"kind": "sbt" | "zbt", "board_id": N (optional), "slots": N,
//                "revision": N (optional, 0-255), "eeprom": HEX (optional),
//                "fpga_version": N, "loader": 0 | 1 (optional, zbt cross-connect
//                chassis: the chassis FPGA's version, its xfl loader at 0x21;
//                the version also of a backplane unit with an FPGA),
//                "status": N (optional, 0-0xFFF: the status word of a
//                passive backplane unit, simhw/modules/vx520_zq16.h)},
//    "management_slot": N,            the slot this controller answers
//    "slots": [                       optional; one entry per filled slot
//      {"slot": N, "board_id": N, "revision": N (optional, 0-255; the model
//       says which it covers), "port_codes": [N, N] (optional),
//       "model": MODEL (optional: else the catalogue's model of the board id),
//       "eeprom": HEX (optional: else an image of the board id, revision
//       and port codes),
//       "pec": true (optional: a pin exerciser card in front of the module),
//       "pluggables": [{"port": N, "model": MODEL (optional, "sfp"),
//                       "a0": HEX, "a2": HEX, "lower": HEX,
//                       "pages": {"N": HEX}, "a2_pages": {"N": HEX}}]}]}   (optional)
// Pluggable models (simhw/pluggable.h): "sfp" (A0h "a0", A2h "a2", its upper
// pages "a2_pages", e.g. page 2 of a tunable SFP), "gbic" ("a0" only), "xfp"
// and "qsfp" (the lower memory "lower" and the upper "pages", 128 bytes each).
// "sfp" and "xfp" take parameters ({"name": "xfp", "tunable": 1}): a
// tunable module, special SFPs ("quirk") and their faults, listed in
// simhw/modules/catalogue.cpp.
// MODEL is a catalogue name ("test_card") or an object of the name and the
// model's parameters ({"name": "test_card", "registers": 32}); the models
// and their parameters are listed in simhw/modules/catalogue.cpp.
// HEX is a string of two-digit hex bytes, or an array of such strings read
// one after the other; blanks, ':' and '-' may separate the bytes.  Images
// hold at most 256 bytes and are padded with FF.  Unknown keys, models and
// parameters are errors.
// An sbt chassis answers at 0x70 as an sbt controller (its board id as the
// idc, the revision in its pin words) with its EEPROM on 0x54 while its
// pout bank 0 bit 10 is set.
// The management module's EEPROM sits at 0x50 on the RTC and EEPROM bus
// beside its clock chip at 0x68,
// its pluggables in port 3 on the first SFP bus and port 2 on the second.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr uint32_t SIM_EEPROM_SIZE = 256;
constexpr uint32_t SIM_CHASSIS_MAX_SLOTS = 64;

// A model's parameters by name, each of the catalogue row's filled in.
using sim_params = std::map<std::string, uint32_t>;

struct sim_pluggable_desc {
    uint32_t port = 0;
    std::string model = "sfp";
    sim_params params;
    std::vector<uint8_t> a0;  // page A0h, 256 bytes
    std::vector<uint8_t> a2;  // page A2h, 256 bytes
    std::vector<uint8_t> lower;  // XFP/QSFP lower memory, 128 bytes
    std::map<uint32_t, std::vector<uint8_t>> pages;     // XFP/QSFP upper pages by number
    std::map<uint32_t, std::vector<uint8_t>> a2_pages;  // SFP A2h upper pages by number
};

struct sim_module_desc {
    uint32_t slot = 0;
    uint32_t board_id = 0;
    uint32_t revision = 0;        // 0-255 where the EEPROM holds it
    std::string model;            // empty: the catalogue's model of the board id
    sim_params params;
    uint8_t port_codes[2] = {0xFF, 0xFF};  // of the identification EEPROM
    std::vector<uint8_t> eeprom;  // identification EEPROM, 256 bytes
    std::vector<sim_pluggable_desc> pluggables;
    bool pec = false;             // a pin exerciser card in front of the module
};

struct sim_chassis_desc {
    std::string kind;          // chassis family: "sbt" or "zbt"
    uint32_t board_id = 0;
    uint32_t revision = 0;
    std::vector<uint8_t> eeprom;   // the chassis's identification EEPROM
    sim_params params;             // of the chassis's own model
    uint32_t slots = 0;
    uint32_t management_slot = 0;  // the slot this controller answers
    std::vector<sim_module_desc> modules;
};

// 0, or -1 with *error naming the problem (the caller adds the file name).
int sim_chassis_parse(const std::string &text, sim_chassis_desc *out, std::string *error);
// Reads and parses a file; *error is "FILE: problem".
int sim_chassis_load(const char *path, sim_chassis_desc *out, std::string *error);
// The chassis served without a description file.
void sim_chassis_default(sim_chassis_desc *out);
// An identification EEPROM image that carries the board id.
// An identification EEPROM image: the board id, port codes and revision,
// and from byte 5 two MACs, a serial number and the TLV area with the
// slot model.
std::vector<uint8_t> sim_chassis_eeprom(uint32_t board_id, uint32_t revision = 0,
                                        const uint8_t port_codes[2] = nullptr);

// Reads one slot entry or pluggable entry of a description (the control
// channel's fill requests take the same JSON text): 0, or -1 with *error.
int sim_module_parse(const std::string &text, uint32_t slots, sim_module_desc *out, std::string *error);
int sim_pluggable_parse(const std::string &text, sim_pluggable_desc *out, std::string *error);

// Places the chassis on the board of sim_begin(): its slots, the management
// slot's number and each described module through its model.  Modules
// whose board id has no model are listed in *unplaced ("slot N: reason").
void sim_chassis_build(const sim_chassis_desc &d, std::vector<std::string> *unplaced);
