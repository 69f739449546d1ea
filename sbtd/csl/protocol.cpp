/*
 * Looks up line protocols in a constant table and renders an entry as a row of the SysProto table.
 * An index goes through protocol_get_entry, which always yields an entry, and protocol_to_mib_row
 * then cuts its strings to the fixed buffers of the caller's row. The table is read-only and there
 * is no other state, so calls need no lock and no set order.
 */
#include "sbtd/csl/protocol.h"

#include <cstdio>
#include <cstring>

namespace {

// The place in the array is the protocol index, so a row put in the middle would renumber those
// after it. A row too many does not compile, but one too few would leave null strings and a
// nominal rate of 0 at the end. The last number is not always the rate text as a number: row 33
// shows 100 Mbps and holds 125.
constexpr protocol_row protocol_rows[PROTOCOL_COUNT] = {
    {nullptr, "Not supported", nullptr, PROTOCOL_NO_RATE},  // 0
    {"User defined", nullptr, nullptr, 0},  // 1
    {"Transparent", nullptr, nullptr, 0},  // 2
    {"IBM", "ESCON", "200 MHz", 200},  // 3
    {"IBM", "FICON", "200 MHz", 200},  // 4
    {"TelcoBus", nullptr, "77 MHz", 77},  // 5
    {"SONET", "OC1", "51.84 Mbps", 51},  // 6
    {"SONET", "OC3", "155.52 Mbps", 155},  // 7
    {"SONET", "OC12", "622.08 Mbps", 622},  // 8
    {"SONET", "OC24", "1.244 Gbps", 1244},  // 9
    {"SONET", "OC48", "2.488 Gbps", 2488},  // 10
    {"SONET", "OC48/FEC", "2.666 Gbps", 2666},  // 11
    {"SONET", "OC192", "9.9533 Gbps", 9953},  // 12
    {"SONET", "OC192-FEC237", "10.709 Gbps", 10709},  // 13
    {"SONET", "OC192-FEC238", "10.6642 Gbps", 10660},  // 14
    {"SDH", "STM64", "9.9533 Gbps", 9953},  // 15
    {"SDH", "STM64-FEC237", "10.709 Gbps", 10709},  // 16
    {"SDH", "STM64-FEC238", "10.6642 Gbps", 10660},  // 17
    {"SONET", "STS1", "51.54 Mbps", 51},  // 18
    {"SONET", "OC1/3/12/24/48", "51-2488 Mbps", PROTOCOL_NO_RATE},  // 19
    {"T-Carrier", "T1", "1.544 Mbps", PROTOCOL_NO_RATE},  // 20
    {"T-Carrier", "T1 AMI", "1.544 Mbps", PROTOCOL_NO_RATE},  // 21
    {"T-Carrier", "T1 B8ZS", "1.544 Mbps", PROTOCOL_NO_RATE},  // 22
    {"T-Carrier", "T3", "44.736 Mbps", 45},  // 23
    {"T-Carrier", "T3 B3ZS", "44.736 Mbps", 45},  // 24
    {"T-Carrier", "DS3", "44.736 Mbps", 45},  // 25
    {"E-Carrier", "E1", "2.048 Mbps", PROTOCOL_NO_RATE},  // 26
    {"E-Carrier", "E1 AMI", "2.048 Mbps", PROTOCOL_NO_RATE},  // 27
    {"E-Carrier", "E1 HDB3", "2.048 Mbps", PROTOCOL_NO_RATE},  // 28
    {"E-Carrier", "E3", "34.368 Mbps", 34},  // 29
    {"E-Carrier", "E3 HDB3", "34.368 Mbps", 34},  // 30
    {"Ethernet", "10Base-T", "10 Mbps", 10},  // 31
    {"Ethernet", "10Base-FL", "10 Mbps", 10},  // 32
    {"Ethernet", "100Base-Tx", "100 Mbps", 125},  // 33
    {"Ethernet", "100Base-Fx", "100 Mbps", 125},  // 34
    {"Ethernet", "1000Base-T/X", "1 Gbps", 1250},  // 35
    {"Ethernet", "1000Base-T", "1 Gbps", 1250},  // 36
    {"Ethernet", "1000Base-X", "1 Gbps", 1250},  // 37
    {"Ethernet", "10G-WAN", "9.9533 Gbps", 9953},  // 38
    {"Ethernet", "10G-LAN", "10.3125 Gbps", 10312},  // 39
    {"Ethernet", "10GWAN-FEC237", "10.709 Gbps", 10709},  // 40
    {"Ethernet", "10GWAN-FEC238", "10.6642 Gbps", 10660},  // 41
    {"Ethernet", "10GLAN-FEC237", "11.0957 Gbps", 11095},  // 42
    {"Ethernet", "10GLAN-FEC238", "11.0491 Gbps", 11049},  // 43
    {"Ethernet", "10/100/1000", "10-1000 Mbps", PROTOCOL_NO_RATE},  // 44
    {"FibreChannel", "1GFC", "1.063 Gbps", 1063},  // 45
    {"FibreChannel", "2GFC", "2.125 Gbps", 2125},  // 46
    {"FibreChannel", "4GFC", "4.25 Gbps", 4250},  // 47
    {"FibreChannel", "8GFC", "8.5  Gbps", 8500},  // 48
    {"FibreChannel", "1/2/4/8G", "1-8.5 Gbps", PROTOCOL_NO_RATE},  // 49
    {"FibreChannel", "10G", "10.5187 Gbps", 10519},  // 50
    {"FibreChannel", "10G-FEC237", "11.318 Gbps", 11320},  // 51
    {"FibreChannel", "10G-FEC238", "11.27 Gbps", 11270},  // 52
    {"FibreChannel", "1/2/4g-repeater", "1-4 Gbps", PROTOCOL_NO_RATE},  // 53
    {"FibreChannel", "2xGFC", "2/4/8.. Gbps", PROTOCOL_NO_RATE},  // 54
    {"FibreChannel", "1/2/4g-retimer", "1-4 Gbps", PROTOCOL_NO_RATE},  // 55
    {"FibreChannel", "1/2GFC", "1-2 Gbps", PROTOCOL_NO_RATE},  // 56
    {"FibreChannel", "1/2/4GFC", "1-4 Gbps", PROTOCOL_NO_RATE},  // 57
    {"FDDI", nullptr, "125 Mbps", 125},  // 58
    {"InfiniBand", "2.5G", "2.5 Gbps", 2500},  // 59
    {"InfiniBand", "5G", "5 Gbps", 5000},  // 60
    {"InfiniBand", "10G", "10 Gbps", 10000},  // 61
    {"DigitalVideo", "SDI270", "270 MHz", 270},  // 62
    {"DigitalVideo", "SDI270-15", "270 MHz", 270},  // 63
    {"DigitalVideo", "SDI540", "540 MHz", 540},  // 64
    {"DigitalVideo", "SDI540-15", "540 MHz", 540},  // 65
    {"DigitalVideo", "HDTV", "1.485 GHz", 1485},  // 66
    {"DigitalVideo", "HDTV-15", "1.485 GHz", 1485},  // 67
    {"Ethernet", "Quarter 10GE", "3.125 Gbps", 3125},  // 68
    {"SLIP", nullptr, nullptr, PROTOCOL_NO_RATE},  // 69
    {"PPP", nullptr, nullptr, PROTOCOL_NO_RATE},  // 70
    {"Ethernet", "40G", "10.3125 Gbps", 10312},  // 71
    {"OTN", "OTU3", "10.7543 Gbps", 10754},  // 72
};

// Copies at most room - 1 characters of text to out (room > 0) and ends it.
void copy_cut(char *out, size_t room, const char *text)
{
    // A missing text counts as empty. With room 17 at most 16 characters are taken, which leaves a
    // byte for the end mark.
    size_t n = text ? strnlen(text, room - 1) : 0;
    // memcpy must not be given a null pointer even for zero bytes, hence the empty string.
    memcpy(out, text ? text : "", n);
    out[n] = '\0';
}

}  // namespace

// The result is never null and points into the static table, so it stays valid and must not be
// freed. Its strings may be null, so a caller has to test them.
const protocol_row *protocol_get_entry(uint32_t index)
{
    // The index is unsigned, so a negative number converted to it becomes huge and also ends at
    // row 0.
    return &protocol_rows[index < PROTOCOL_COUNT ? index : 0];
}

// The second text column joins name and rate, as in "OC3 155.52 Mbps" for index 7.
void protocol_to_mib_row(SysProtoRow *row, uint32_t index)
{
    const protocol_row *p = protocol_get_entry(index);
    // The index is stored as asked for, even when the entry is the fallback: 80 gives a row
    // numbered 80 that reads "Not supported".
    row->tqsTorvSysProtoIndex = static_cast<int32_t>(index);
    copy_cut(row->tqsTorvSysProtoFamily, sizeof row->tqsTorvSysProtoFamily, p->family);
    char *rate = row->tqsTorvSysProtoRate;
    const size_t room = sizeof row->tqsTorvSysProtoRate;
    // Without a name the rate stands alone: index 5 gives "77 MHz", and index 1, which has
    // neither, gives an empty string.
    if (!p->name) {
        copy_cut(rate, room, p->rate);
        return;
    }
    copy_cut(rate, room, p->name);
    // Measured in the buffer, not in the table, so a name that was cut counts with its cut length.
    size_t used = strlen(rate);
    // The rate follows after one blank, only when both still fit a little.
    if (p->rate && used + 1 < room - 1) {
        // The blank overwrites the end mark, and the copy after it sets a new one. For "OC3" the
        // blank goes to position 3 and the rate starts at 4 with 27 of the 31 bytes left.
        rate[used++] = ' ';
        copy_cut(rate + used, room - used, p->rate);
    }
}
