// Models of sbt backplane modules: the classic module, whose board id is
// the idc its controller answers (1-252), and the EEPROM-described module,
// whose controller answers 253-255 and whose identification EEPROM holds
// the board id and revision.  The controller's reading of the words is in
// sbt.h.
#include "simhw/modules/sbt.h"
#include "simhw/modules/catalogue.h"

#include "libhearth/byteorder.h"

namespace {

// Either mode bit makes a word a select that leaves pout alone. The 0x80 bit by itself also
// decides whether the next read is the pout read-back, so the two masks are tested separately.
constexpr uint8_t SBT_SELECT_BITS = 0xC0;  // 0x80 or 0x40: a select
constexpr uint8_t SBT_SELECT_MODE_0_2 = 0x80;
constexpr uint8_t SBT_CODE_MASK = 0x03;
constexpr int SBT_CODE_SHIFT = 4;
constexpr uint8_t SBT_NIBBLE = 0x0F;
constexpr uint8_t SBT_CMD_IDC = 0x40;
constexpr uint8_t SBT_CMD_BANK0 = 0x80;
constexpr uint16_t SBT_VALUE_MASK = 0xFFF;
// Bank codes 0-3 on the wire are banks 0, 2, 1, 3.
constexpr int SBT_BANK_OF_CODE[4] = {0, 2, 1, 3};

struct sim_sbt_module : sim_module {
    sim_module_desc desc;
    uint8_t idc;

    sim_sbt_module(const sim_module_desc &d, uint8_t idc) : desc(d), idc(idc) {}

    void place(void) override
    {
        // The address is derived from the slot, so the slot has to be set before place() runs. The
        // revision is cut to its low byte here, and read() then sends only the low nibble of that.
        sim_sbt_place(slot, sim_slot_controller(slot), idc, static_cast<uint8_t>(desc.revision), desc.eeprom);
    }
};

}  // namespace

void sim_sbt_controller::set_pin(int b, uint16_t data, uint16_t mask)
{
    // Trimming to 12 bits here keeps pin data out of the revision nibble when read() builds the
    // answer.
    pin_data[b] = data & SBT_VALUE_MASK;
    pin_mask[b] = mask & SBT_VALUE_MASK;
}

uint16_t sim_sbt_controller::pin_word(int b) const
{
    // Masked bits come from pin_data, the rest echo pout: data 0x0F3, mask 0x0FF and pout 0xA55
    // give 0xA00 | 0x0F3 = 0xAF3.
    return static_cast<uint16_t>((pin_data[b] & pin_mask[b]) | (pout[b] & ~pin_mask[b] & SBT_VALUE_MASK));
}

std::vector<uint8_t> sim_sbt_controller::image() const
{
    std::vector<uint8_t> out(SIM_SBT_IMAGE_SIZE);
    for (int b = 0; b < SIM_SBT_BANKS; b++) {
        // Each table is five two-byte words, so bank 2 has its pin data at byte 4, its mask at 14
        // and its pout at 24.
        const uint16_t words[3] = {pin_data[b], pin_mask[b], pout[b]};
        const uint32_t at[3] = {SIM_SBT_IMAGE_PIN_DATA, SIM_SBT_IMAGE_PIN_MASK, SIM_SBT_IMAGE_POUT};
        for (int k = 0; k < 3; k++)
            put_be16(&out[at[k] + 2 * static_cast<uint32_t>(b)], words[k]);
    }
    return out;
}

int sim_sbt_controller::set_image(uint32_t offset, const std::vector<uint8_t> &bytes, std::string *error)
{
    // The span is checked before anything changes, so a refused request leaves the controller as
    // it was.
    if (bytes.empty() || !sim_span_inside(offset, static_cast<uint32_t>(bytes.size()), SIM_SBT_IMAGE_POUT)) {
        *error = "the controller's pin data and masks are bytes 0 to " + std::to_string(SIM_SBT_IMAGE_POUT - 1);
        return -1;
    }
    // The bytes are patched into a full image so that half a word can be written: one byte at
    // offset 11 changes the low byte of bank 0's mask and keeps its high one.
    std::vector<uint8_t> img = image();
    std::copy(bytes.begin(), bytes.end(), img.begin() + offset);
    for (int b = 0; b < SIM_SBT_BANKS; b++)
        set_pin(b, get_be16(&img[SIM_SBT_IMAGE_PIN_DATA + 2 * static_cast<uint32_t>(b)]),
                get_be16(&img[SIM_SBT_IMAGE_PIN_MASK + 2 * static_cast<uint32_t>(b)]));
    return 0;
}

int sim_sbt_controller::read(const sim_xfer &x, uint8_t *out)
{
    if (x.offset != -1)
        return -1;
    // Clearing the buffer first makes the bytes after the idc read as 0.
    for (uint32_t i = 0; i < x.len; i++)
        out[i] = 0;
    // The idc answer is used up by one read, whatever its length, and bypasses the stuck word
    // below.
    if (idc_next) {
        idc_next = false;
        if (x.len)
            out[0] = idc;
        return static_cast<int>(x.len);
    }
    uint16_t data = readback_next ? pout[bank] : pin_word(bank);
    // Negative means no fault. A stuck word replaces the 12 data bits only; the revision nibble is
    // still the controller's own.
    if (stuck_word >= 0)
        data = static_cast<uint16_t>(stuck_word & SBT_VALUE_MASK);
    readback_next = false;
    // Longer reads repeat the two-byte word. Revision 2 with data 0xAF3 reads as 0x2A, 0xF3, 0x2A
    // and so on.
    for (uint32_t i = 0; i < x.len; i++)
        out[i] = i % 2 == 0 ? static_cast<uint8_t>((revision & SBT_NIBBLE) << 4 | ((data >> 8) & SBT_NIBBLE))
                            : static_cast<uint8_t>(data & 0xFF);
    return static_cast<int>(x.len);
}

int sim_sbt_controller::write(const sim_xfer &x, const uint8_t *in)
{
    if (x.offset != -1)
        return -1;
    // The idc command leaves the selected bank as it is. An unknown single byte is refused before
    // any state changes.
    if (x.len == 1) {
        if (in[0] == SBT_CMD_IDC)
            idc_next = true;
        else if (in[0] == SBT_CMD_BANK0)
            bank = 0;
        else
            return -1;
        readback_next = false;
        return 1;
    }
    if (x.len != 2)
        return -1;
    // The idc word is also a mode-1 select of bank 0.
    idc_next = in[0] == SBT_CMD_IDC && in[1] == 0;
    // First byte 0x90 carries code 1, which is bank 2; 0x40 carries code 0, bank 0.
    int b = SBT_BANK_OF_CODE[(in[0] >> SBT_CODE_SHIFT) & SBT_CODE_MASK];
    bank = b;
    bool select = (in[0] & SBT_SELECT_BITS) != 0;
    // Modes 0 and 2 share the wire; mode 1 reads pin at once.
    readback_next = (in[0] & SBT_SELECT_MODE_0_2) != 0;
    // The word 0x2A 0x55 has no select bit and code 2, so it stores 0xA55 in pout of bank 1. Its
    // 0x80 bit is clear, so the next read answers the pin word.
    if (!select)
        pout[b] = static_cast<uint16_t>(((in[0] & SBT_NIBBLE) << 8 | in[1]) & SBT_VALUE_MASK);
    return 2;
}

void sim_sbt_place_controller(uint32_t slot, uint32_t addr, std::shared_ptr<sim_sbt_controller> controller,
                              const std::vector<uint8_t> &image)
{
    sim_place(sim_target(TARGET_BACKPLANE), addr, {controller, "controller", slot, {}});
    auto eeprom = sim_eeprom(SIM_EEPROM_SIZE, false, 8);
    eeprom->bytes = image;
    // A short image is padded with 0xFF, and a longer one is cut to the EEPROM's size.
    eeprom->bytes.resize(SIM_EEPROM_SIZE, 0xFF);
    // The condition is evaluated on the controller's current pout, which lets several modules
    // share this address as long as one at a time has its select bit set. The capture also keeps
    // the controller alive as long as the condition exists.
    sim_place(sim_target(TARGET_BACKPLANE), SIM_SBT_EEPROM,
              {eeprom, "eeprom", slot, [controller] { return controller->eeprom_selected(); }});
}

std::shared_ptr<sim_sbt_controller> sim_sbt_place(uint32_t slot, uint32_t addr, uint8_t idc, uint8_t revision,
                                                  const std::vector<uint8_t> &image)
{
    auto controller = std::make_shared<sim_sbt_controller>(idc, revision);
    sim_sbt_place_controller(slot, addr, controller, image);
    return controller;
}

std::unique_ptr<sim_module> sim_sbt_create(const sim_module_desc &d)
{
    return std::make_unique<sim_sbt_module>(d, static_cast<uint8_t>(d.board_id));
}

std::unique_ptr<sim_module> sim_sbt_eeprom_create(const sim_module_desc &d)
{
    // at() throws when the description has no "idc" parameter, so the catalogue entry must supply
    // one.
    return std::make_unique<sim_sbt_module>(d, static_cast<uint8_t>(d.params.at("idc")));
}
