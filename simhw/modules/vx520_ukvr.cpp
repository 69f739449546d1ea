// The optical protection switch model (vx520_ukvr.h).
#include "simhw/modules/vx520_ukvr.h"
#include "simhw/modules/catalogue.h"
#include "simhw/slots.h"

#include "libhearth/byteorder.h"

namespace {

constexpr int UKVR_BANK_CONTROL = 2, UKVR_BANK_THRESHOLD = 3;
constexpr int UKVR_ADDRESS_SHIFT = 9;
// Three bits are kept after the shift, so an address stays within 0-7, the range of the 8-entry
// threshold memory.
constexpr uint16_t UKVR_ADDRESS_MASK = 0x7;
// The first byte of a pout write: no select bits, the bank's code.
constexpr uint8_t UKVR_SELECT_BITS = 0xC0;
constexpr uint8_t UKVR_CODE_MASK = 0x30;
constexpr uint8_t UKVR_CODE_BANK3 = 0x30;
// As delivered: managed (bank 2 bit 0 reads 1), no light, no status.
constexpr uint16_t UKVR_LEVEL_MASK = 0xFFF;
constexpr size_t UKVR_WRITES_KEPT = 64;
constexpr uint16_t UKVR_STATUS_MASK = 0x0FD, UKVR_STATUS_DELIVERED = 0x001;

struct sim_vx520_ukvr : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_ukvr_controller> controller;

    // The controller's code is the "idc" parameter when given, else the board id cut to its low
    // byte: 538 becomes 26 and 659 becomes 147.
    explicit sim_vx520_ukvr(const sim_module_desc &d)
        : desc(d),
          controller(std::make_shared<sim_ukvr_controller>(
              static_cast<uint8_t>(d.params.count("idc") ? d.params.at("idc") : d.board_id),
              static_cast<uint8_t>(d.revision)))
    {
        // The controller is built with bit 0 high, so only a "managed" of 0 changes anything here.
        // The lookup throws when the parameter is absent.
        if (!d.params.at("managed"))
            controller->pin_data[UKVR_BANK_CONTROL] &= static_cast<uint16_t>(~UKVR_STATUS_DELIVERED);
    }

    void place(void) override { sim_sbt_place_controller(slot, sim_slot_controller(slot), controller, desc.eeprom); }
};

}  // namespace

sim_ukvr_controller::sim_ukvr_controller(uint8_t idc, uint8_t revision) : sim_sbt_controller(idc, revision)
{
    set_pin(0, 0, UKVR_LEVEL_MASK);
    set_pin(1, 0, UKVR_LEVEL_MASK);
    set_pin(UKVR_BANK_CONTROL, UKVR_STATUS_DELIVERED, UKVR_STATUS_MASK);
}

// Entry a lies 2 x a bytes past the fixed threshold offset, high byte first, so entry 3 starts 6
// bytes in.
std::vector<uint8_t> sim_ukvr_controller::image() const
{
    std::vector<uint8_t> out = sim_sbt_controller::image();
    out.resize(SIM_UKVR_IMAGE_THRESHOLDS + 2 * SIM_UKVR_THRESHOLDS);
    for (uint32_t a = 0; a < SIM_UKVR_THRESHOLDS; a++)
        put_be16(&out[SIM_UKVR_IMAGE_THRESHOLDS + 2 * a], thresholds[a]);
    return out;
}

int sim_ukvr_controller::write(const sim_xfer &x, const uint8_t *in)
{
    // The base class goes first so that pout already holds the new word when it is latched. A
    // first byte of 0x35 has no select bits and the bank 3 code, so it latches; 0x25 does not.
    int rc = sim_sbt_controller::write(x, in);
    if (rc == 2 && !(in[0] & UKVR_SELECT_BITS) && (in[0] & UKVR_CODE_MASK) == UKVR_CODE_BANK3) {
        // The address is what bank 2 holds at this moment, so it has to be written before the
        // threshold: 0x0A00 shifted right by 9 selects entry 5.
        uint32_t address = (pout[UKVR_BANK_CONTROL] >> UKVR_ADDRESS_SHIFT) & UKVR_ADDRESS_MASK;
        thresholds[address] = pout[UKVR_BANK_THRESHOLD];
        // The oldest latch is dropped at 64 entries, which bounds the log and keeps its order.
        if (writes.size() >= UKVR_WRITES_KEPT)
            writes.erase(writes.begin());
        writes.push_back({address, pout[UKVR_BANK_THRESHOLD]});
    }
    return rc;
}

std::unique_ptr<sim_module> sim_vx520_ukvr_create(const sim_module_desc &d)
{
    return std::make_unique<sim_vx520_ukvr>(d);
}

sim_ukvr_controller *sim_vx520_ukvr_controller(uint32_t slot)
{
    auto *m = dynamic_cast<sim_vx520_ukvr *>(sim_slot_module(slot));
    return m ? m->controller.get() : nullptr;
}
