// Pluggable transceiver models (SFP, GBIC, XFP, QSFP) and the cage host.
#include "simhw/pluggable.h"

#include <algorithm>

namespace {

// Emulates transceivers as byte memories with side effects, and the cage that gives them bus
// addresses. sim_pluggable_new turns a description into padded images, then applies quirk, tuner
// and lock settings. A bus transfer passes through sim_cage_device to sim_cage::transfer, which
// may empty the cage first, and then to the pluggable's read or write. There byte_at decides which
// stored byte an address and page reach and whether the host may write it. Tuning advances by
// reads of the status byte, not by time. Peek and poke call byte_at directly and so skip those
// side effects.
constexpr uint32_t PLUG_MEMORY_SIZE = 256;
constexpr uint32_t PAGE_SELECT = 127;          // byte of the lower memory
constexpr uint32_t QSFP_SQUELCH_PAGE = 3, QSFP_SQUELCH = 0xF0;  // the receivers' squelch-disable bits
constexpr uint32_t SFP_USER_FIRST = 128;       // A2h bytes the host may write
constexpr uint32_t SFP_USER_LAST = 247;

// Tunable XFP: lower memory and upper page 01h.
constexpr uint32_t XFP_RANGE = 60;
constexpr uint32_t XFP_STATUS_LOW = 111;       // low byte of the status word
constexpr uint8_t XFP_STATUS_TUNING = 0x04;
constexpr uint32_t XFP_CHANNEL = 112;
constexpr uint32_t XFP_PASSWORD = 123;
constexpr uint32_t XFP_PASSWORD_SIZE = 4;
constexpr uint32_t XFP_ID_PAGE = 1;
constexpr uint32_t XFP_SCC = 1;               // signal-conditioner control, writable
constexpr uint32_t XFP_CAPS = 138, XFP_TECHNOLOGY = 147, XFP_ENHANCED = 221;
// Tunable SFP: A2h page 02h.
constexpr uint32_t SFP_TUNABLE_PAGE = 2;
constexpr uint32_t SFP_CAPS = 128, SFP_RANGE = 132, SFP_CHANNEL = 144;
constexpr uint32_t SFP_STATUS_LOW = 169;
constexpr uint8_t SFP_STATUS_TUNING = 0x10;
constexpr uint32_t SFP_OPTIONS = 65;
// Identification sums: base 0-62 at 63, extended 64-94 at 95 (from 128 on
// an XFP's page).
constexpr uint32_t ID_BASE_SUM = 63, ID_EXT_FIRST = 64, ID_EXT_SUM = 95;
constexpr uint32_t ID_OUI = 37, ID_PART_ID = 98;
constexpr uint32_t ID_SERIAL = 68;  // 16 characters, then the 8 of the date code
constexpr uint32_t HD_SDI_CRC = 127;
// Programmable SFPs: the lock registers.
constexpr uint32_t DALLAS_COMMAND = 0xFA;  // of A0h
constexpr uint32_t DALLAS_PASSWORD = 0xFB;  // of A0h, 2 bytes
constexpr uint32_t STS_COMMAND = 0xD2;      // of A2h
constexpr uint8_t HD_SDI_CRC_LATCH = 0x80;

// 191.5 THz to 196.1 THz on a 50 GHz grid, in the modules' 16-bit words;
// the bogus range swaps its ends.
constexpr uint8_t TUNE_RANGE[10] = {0x00, 0xBF, 0x13, 0x88, 0x00, 0xC4, 0x03, 0xE8, 0x01, 0xF4};
constexpr uint8_t TUNE_RANGE_BOGUS[10] = {0x00, 0xC4, 0x03, 0xE8, 0x00, 0xBF, 0x13, 0x88, 0x01, 0xF4};

uint32_t param(const sim_pluggable_desc &d, const char *name, uint32_t fallback)
{
    auto it = d.params.find(name);
    return it == d.params.end() ? fallback : it->second;
}

// Stores the low 8 bits of the sum of bytes first to sum_at - 1 at sum_at. Any change to a summed
// byte has to be followed by this, or the host sees a bad checksum.
void reseal(uint8_t *image, uint32_t first, uint32_t sum_at)
{
    uint8_t sum = 0;
    for (uint32_t i = first; i < sum_at; i++)
        sum = static_cast<uint8_t>(sum + image[i]);
    image[sum_at] = sum;
}

bool covers(uint32_t first, uint32_t len, uint32_t index)
{
    // Unsigned wrap-around handles transfers that run past byte 255: from 250 with 10 bytes, index
    // 3 is at distance 9 and is covered, index 4 at distance 10 is not. A length of 0 covers
    // nothing.
    return (index - first) % PLUG_MEMORY_SIZE < len;
}

// An SFP's extended area the description left erased reads as every option
// and diagnostics implemented: a part the model makes itself implements none,
// and carries the serial number and date code every part has (an area of
// zeros is what a host reads from a part that does not answer).
void clear_erased_ext(sim_pluggable *p)
{
    auto ext = p->a0.begin() + ID_EXT_FIRST;
    // One byte other than 0xFF in 64-95 means the description supplied the area, which then stays
    // as it is.
    if (!std::all_of(ext, ext + (ID_EXT_SUM + 1 - ID_EXT_FIRST), [](uint8_t b) { return b == 0xFF; }))
        return;
    std::fill(ext, ext + (ID_EXT_SUM + 1 - ID_EXT_FIRST), 0);
    const std::string serial_and_date = "SIM0000001      261201  ";
    // The 24 characters fill bytes 68-91, inside the summed area, so the sum is made after them.
    std::copy(serial_and_date.begin(), serial_and_date.end(), p->a0.begin() + ID_SERIAL);
    reseal(p->a0.data(), ID_EXT_FIRST, ID_EXT_SUM);
}

void make_tunable(sim_pluggable *p, bool bogus)
{
    const uint8_t *range = bogus ? TUNE_RANGE_BOGUS : TUNE_RANGE;
    if (p->kind == sim_plug_kind::xfp) {
        std::copy(range, range + 10, p->lower.begin() + XFP_RANGE);
        p->lower[XFP_STATUS_LOW - 1] = p->lower[XFP_STATUS_LOW] = 0;
        p->lower[XFP_CHANNEL] = 0;
        p->lower[XFP_CHANNEL + 1] = 1;
        // try_emplace keeps a page the description gave and makes an erased one otherwise.
        auto &page = p->pages.try_emplace(XFP_ID_PAGE, SIM_PLUG_PAGE_SIZE, 0xFF).first->second;
        page[XFP_CAPS - SIM_PLUG_PAGE_SIZE] = 0x08;
        page[XFP_TECHNOLOGY - SIM_PLUG_PAGE_SIZE] = 0x91;
        page[XFP_ENHANCED - SIM_PLUG_PAGE_SIZE] |= 0x02;
        // The capability and technology bytes fall in the first sum's range and the enhanced
        // options byte in the second's, so both are renewed.
        reseal(page.data(), 0, ID_BASE_SUM);
        reseal(page.data(), ID_EXT_FIRST, ID_EXT_SUM);
    } else {
        // Has to come before the option bit is set: in an erased area the OR would leave 0xFF, and
        // clearing afterwards would wipe the bit.
        clear_erased_ext(p);
        p->a0[0] = 0x0D;
        p->a0[SFP_OPTIONS] |= 0x40;
        reseal(p->a0.data(), 0, ID_BASE_SUM);
        reseal(p->a0.data(), ID_EXT_FIRST, ID_EXT_SUM);
        auto &page = p->a2_pages[SFP_TUNABLE_PAGE];
        // Replaces any page 2 the description gave, so the tuner starts from zeros, with its range
        // and channel 1.
        page.assign(SIM_PLUG_PAGE_SIZE, 0);
        page[SFP_CAPS - SIM_PLUG_PAGE_SIZE] = 0x02;
        std::copy(range, range + 10, page.begin() + (SFP_RANGE - SIM_PLUG_PAGE_SIZE));
        page[SFP_CHANNEL + 1 - SIM_PLUG_PAGE_SIZE] = 1;
    }
}

void give_identity(sim_pluggable *p)
{
    // Indexed by the quirk's number, so the order has to match sim_plug_quirk, and a new quirk
    // needs an entry here.
    static constexpr uint16_t part_ids[] = {0, SIM_PART_ID_1394, SIM_PART_ID_SATA_SAS, SIM_PART_ID_HD_SDI,
                                            SIM_PART_ID_3G};
    p->a0[ID_OUI] = static_cast<uint8_t>(SIM_MAKER_OUI >> 16);
    p->a0[ID_OUI + 1] = static_cast<uint8_t>(SIM_MAKER_OUI >> 8);
    p->a0[ID_OUI + 2] = static_cast<uint8_t>(SIM_MAKER_OUI);
    uint16_t id = part_ids[static_cast<uint32_t>(p->quirk)];
    p->a0[ID_PART_ID] = static_cast<uint8_t>(id >> 8);
    p->a0[ID_PART_ID + 1] = static_cast<uint8_t>(id);
    // Covers the OUI at 37-39. The part id at 98-99 lies outside both sums and needs no resealing.
    reseal(p->a0.data(), 0, ID_BASE_SUM);
    clear_erased_ext(p);
}

std::vector<uint8_t> page_of(const std::vector<uint8_t> &image, size_t from)
{
    // Bytes the image does not supply read as erased, and bytes beyond one page are ignored.
    std::vector<uint8_t> out(SIM_PLUG_PAGE_SIZE, 0xFF);
    for (size_t i = 0; i < SIM_PLUG_PAGE_SIZE && from + i < image.size(); i++)
        out[i] = image[from + i];
    return out;
}

// A cage's device at one address: forwards to the pluggable while one sits
// in the cage, NACKs while it is empty.
struct sim_cage_device : sim_device {
    std::shared_ptr<sim_cage> cage;
    uint32_t page_dev;

    sim_cage_device(std::shared_ptr<sim_cage> c, uint32_t dev) : cage(std::move(c)), page_dev(dev) {}

    int read(const sim_xfer &x, uint8_t *out) override
    {
        // Has to run before the pluggable is touched, because this very call may remove it.
        if (!cage->transfer())
            return -1;
        return cage->pluggable->read(page_dev, x.offset, x.len, out);
    }

    int write(const sim_xfer &x, const uint8_t *in) override
    {
        if (!cage->transfer())
            return -1;
        return cage->pluggable->write(page_dev, x.offset, x.len, in);
    }
};

}  // namespace

uint8_t *sim_pluggable::byte_at(uint32_t dev, uint32_t index, bool for_write)
{
    auto upper = [&](std::map<uint32_t, std::vector<uint8_t>> &map, uint32_t page) -> uint8_t * {
        auto it = map.find(page);
        // The squelch byte is the one writable byte in the mapped upper pages. The tuner's channel
        // is handled in write before byte_at is asked.
        bool writable = kind == sim_plug_kind::qsfp && page == QSFP_SQUELCH_PAGE && index == QSFP_SQUELCH;
        return it == map.end() || (for_write && !writable) ? nullptr : &it->second[index - SIM_PLUG_PAGE_SIZE];
    };
    switch (kind) {
    case sim_plug_kind::sfp:
    case sim_plug_kind::gbic:
        // Identification memory takes writes only on a programmable part; otherwise null makes
        // write acknowledge the byte and drop it.
        if (dev == SIM_PLUG_A0)
            return for_write && !programmable ? nullptr : &a0[index];
        if (index < SIM_PLUG_PAGE_SIZE)
            return !for_write || index == PAGE_SELECT ? &a2[index] : nullptr;
        // Page 0 is the upper half of a2 itself, where the host may write 128-247. Other pages
        // come from a2_pages, and one that does not exist gives null, which read turns into 0xFF.
        if (a2[PAGE_SELECT] == 0)
            return !for_write || (index >= SFP_USER_FIRST && index <= SFP_USER_LAST) ? &a2[index] : nullptr;
        return upper(a2_pages, a2[PAGE_SELECT]);
    case sim_plug_kind::xfp:
    case sim_plug_kind::qsfp:
        if (index < SIM_PLUG_PAGE_SIZE) {
            bool writable = index == PAGE_SELECT || (kind == sim_plug_kind::xfp && index == XFP_SCC);
            return !for_write || writable ? &lower[index] : nullptr;
        }
        return upper(pages, lower[PAGE_SELECT]);
    }
    return nullptr;
}

// Answers the status byte only when a transfer to this device can reach it now: an SFP's needs
// page 2 selected. Index and mask are left alone when the answer is null.
uint8_t *sim_pluggable::status_byte(uint32_t dev, uint32_t *index, uint8_t *mask)
{
    if (!tunable)
        return nullptr;
    if (kind == sim_plug_kind::xfp && dev == SIM_PLUG_A0) {
        *index = XFP_STATUS_LOW;
        *mask = XFP_STATUS_TUNING;
        return &lower[XFP_STATUS_LOW];
    }
    auto it = a2_pages.find(SFP_TUNABLE_PAGE);
    if (kind == sim_plug_kind::sfp && dev == SIM_PLUG_A2 && a2[PAGE_SELECT] == SFP_TUNABLE_PAGE && it != a2_pages.end()) {
        *index = SFP_STATUS_LOW;
        *mask = SFP_STATUS_TUNING;
        return &it->second[SFP_STATUS_LOW - SIM_PLUG_PAGE_SIZE];
    }
    return nullptr;
}

uint8_t *sim_pluggable::channel_bytes(void)
{
    if (kind == sim_plug_kind::xfp)
        return &lower[XFP_CHANNEL];
    auto it = a2_pages.find(SFP_TUNABLE_PAGE);
    return it == a2_pages.end() ? nullptr : &it->second[SFP_CHANNEL - SIM_PLUG_PAGE_SIZE];
}

int sim_pluggable::read(uint32_t dev, int32_t offset, uint32_t len, uint8_t *out)
{
    if (dev == SIM_PLUG_CONTROL) {
        if (!has_control())
            return -1;
        // The control device has one value, so every byte read returns it, whatever the offset.
        std::fill(out, out + len, control);
        return static_cast<int>(len);
    }
    bool answers = dev == SIM_PLUG_A0 || (dev == SIM_PLUG_A2 && kind == sim_plug_kind::sfp && diagnostics);
    if (!answers)
        return -1;
    // A0h and A2h each keep their own address pointer. It is a reference, so where this transfer
    // ends is where a later one without an offset goes on.
    uint32_t &ptr = pointer[dev == SIM_PLUG_A2];
    if (offset >= 0)
        ptr = static_cast<uint32_t>(offset) % PLUG_MEMORY_SIZE;
    if (dev == SIM_PLUG_A2 && nack_a2_read && ptr >= HD_SDI_CRC)
        return -1;
    uint32_t status_index = 0;
    uint8_t mask = 0;
    uint8_t *status = status_byte(dev, &status_index, &mask);
    bool watched = status && covers(ptr, len, status_index);
    // The bit is refreshed before the copy below, so this read reports the state before its own
    // countdown step.
    if (watched)
        *status = (tuning_left > 0 || tune_stuck) ? (*status | mask) : (*status & ~mask);
    bool hd_sdi = quirk == sim_plug_quirk::hd_sdi && dev == SIM_PLUG_A2;
    for (uint32_t i = 0; i < len; i++) {
        // On an HD-SDI part byte 127 of A2h is the CRC latch rather than a page select, so the
        // bytes above it come straight from a2.
        const uint8_t *b = hd_sdi && ptr == HD_SDI_CRC ? &crc : hd_sdi && ptr > HD_SDI_CRC ? &a2[ptr] : byte_at(dev, ptr, false);
        out[i] = b ? *b : 0xFF;
        ptr = (ptr + 1) % PLUG_MEMORY_SIZE;
    }
    // With tuning_left at 2, two status reads show the bit, the second also puts the pending
    // channel in place, and the third shows it clear. A stuck tuner never counts down, so its new
    // channel never appears.
    if (watched && tuning_left > 0 && !tune_stuck && --tuning_left == 0 && channel_is_pending) {
        if (uint8_t *ch = channel_bytes()) {
            ch[0] = static_cast<uint8_t>(channel_pending >> 8);
            ch[1] = static_cast<uint8_t>(channel_pending);
        }
        channel_is_pending = false;
    }
    return static_cast<int>(len);
}

int sim_pluggable::write(uint32_t dev, int32_t offset, uint32_t len, const uint8_t *in)
{
    uint32_t i = 0;
    if (dev == SIM_PLUG_CONTROL) {
        if (!has_control() || nack_control)
            return -1;
        // Without an offset the first byte is the register number: {0, 5} stores 5, while {0}
        // alone stores nothing. Registers other than 0 are acknowledged and ignored.
        uint32_t reg = offset >= 0 ? static_cast<uint32_t>(offset) : (len > 0 ? in[i++] : 0);
        for (; i < len; i++, reg++)
            if (reg == 0) {
                control = in[i];
                control_writes.push_back(in[i]);
            }
        return static_cast<int>(len);
    }
    bool answers = dev == SIM_PLUG_A0 || (dev == SIM_PLUG_A2 && kind == sim_plug_kind::sfp && diagnostics);
    if (!answers)
        return -1;
    uint32_t &ptr = pointer[dev == SIM_PLUG_A2];
    if (offset >= 0) {
        ptr = static_cast<uint32_t>(offset) % PLUG_MEMORY_SIZE;
    } else if (len > 0) {
        ptr = in[0];  // a write without offset starts with the address byte
        i = 1;
    }
    // Data bytes only. A write of just the address byte has n = 0 and serves to move the pointer
    // for a following read.
    uint32_t n = len - i;
    if (programmable) {
        if (nack_id_write && dev == SIM_PLUG_A0 && ptr < SIM_PLUG_PAGE_SIZE)
            return -1;
        // Negative refuses the transfer, positive means it was used up here with nothing stored,
        // and 0 lets it go on as an ordinary write.
        int taken = lock_write(dev, ptr, n, in + i);
        if (taken < 0)
            return -1;
        if (taken > 0) {
            ptr = (ptr + n) % PLUG_MEMORY_SIZE;
            return static_cast<int>(len);
        }
    }
    bool hd_sdi = quirk == sim_plug_quirk::hd_sdi && dev == SIM_PLUG_A2;
    if (hd_sdi && nack_crc_clear && covers(ptr, n, HD_SDI_CRC))
        return -1;
    // The tuner's bytes: which this transfer reaches.
    bool xfp_tuner = tunable && kind == sim_plug_kind::xfp && dev == SIM_PLUG_A0;
    bool sfp_tuner = tunable && kind == sim_plug_kind::sfp && dev == SIM_PLUG_A2 && a2[PAGE_SELECT] == SFP_TUNABLE_PAGE;
    uint32_t channel_at = xfp_tuner ? XFP_CHANNEL : SFP_CHANNEL;
    bool to_password = xfp_tuner && covers(ptr, n, XFP_PASSWORD);
    bool to_channel = (xfp_tuner || sfp_tuner) && covers(ptr, n, channel_at);
    // Refused before the loop, so a refused transfer changes no stored byte, though the pointer
    // has already moved.
    if ((to_password && nack_password) || (to_channel && nack_channel))
        return -1;
    if (to_password)
        password.clear();
    // Collected apart from the memory, so the host keeps reading the old channel until tuning
    // ends.
    uint8_t channel[2] = {};
    for (; i < len; i++) {
        if (hd_sdi && ptr == HD_SDI_CRC) {
            // Writing the latch bit as 1 clears it: a CRC byte of 0x85 becomes 0x05. The other
            // bits cannot be written.
            if (in[i] & HD_SDI_CRC_LATCH)
                crc = static_cast<uint8_t>(crc & ~HD_SDI_CRC_LATCH);
        } else if (to_password && ptr >= XFP_PASSWORD && ptr < XFP_PASSWORD + XFP_PASSWORD_SIZE) {
            password.push_back(in[i]);
        } else if (to_channel && (ptr == channel_at || ptr == channel_at + 1)) {
            channel[ptr - channel_at] = in[i];
        } else if (uint8_t *b = byte_at(dev, ptr, true)) {
            *b = in[i];
            // Simulates a bad cell: 0x41 written there reads back as 0x40. At -1 it matches no
            // pointer.
            if (dev == SIM_PLUG_A0 && static_cast<int32_t>(ptr) == flip_at)
                *b ^= 0x01;
        }
        ptr = (ptr + 1) % PLUG_MEMORY_SIZE;
    }
    // Set before the channel check, so one transfer that reaches both password and channel is
    // enough.
    if (to_password)
        password_written = true;
    // An XFP needs a password write before each channel change, and without it the channel is
    // acknowledged but has no effect. An SFP needs none.
    if (to_channel && (sfp_tuner || password_written)) {
        channel_pending = static_cast<uint16_t>(channel[0] << 8 | channel[1]);
        channel_is_pending = true;
        channel_writes++;
        tuning_left = tune_reads;
        password_written = false;
    }
    return static_cast<int>(len);
}

// Tells lock traffic from plain data by device, address and exact length; a transfer of another
// length is treated as ordinary data.
int sim_pluggable::lock_write(uint32_t dev, uint32_t ptr, uint32_t n, const uint8_t *in)
{
    if (lock == sim_plug_lock::dallas && dev == SIM_PLUG_A0 && ptr == DALLAS_PASSWORD && n == 2) {
        password_seen = static_cast<uint16_t>(in[0] << 8 | in[1]);
        // Locking takes the command first and the password after it. Any password write disarms,
        // so a wrong one means sending the command again.
        if (lock_armed && password_seen == lock_password)
            locked = true;
        lock_armed = false;
        return 1;
    }
    if (lock == sim_plug_lock::dallas && dev == SIM_PLUG_A0 && ptr == DALLAS_COMMAND && n == 1) {
        if (in[0] == lock_command && nack_lock)
            return -1;
        lock_armed = in[0] == lock_command;
        // Unlocking runs the other way round: the password has to be in password_seen before the
        // command arrives.
        if (in[0] == unlock_command && password_seen == unlock_password)
            locked = false;
        return 1;
    }
    if (lock == sim_plug_lock::sts && dev == SIM_PLUG_A2 && ptr == STS_COMMAND && n == 1) {
        if (in[0] == lock_command && nack_lock)
            return -1;
        // This type has no password; the command byte alone switches the lock.
        if (in[0] == lock_command)
            locked = true;
        else if (in[0] == unlock_command)
            locked = false;
        return 1;
    }
    // A locked part acknowledges writes to A0h but keeps its contents, so a host notices only by
    // reading back.
    return dev == SIM_PLUG_A0 && locked ? 1 : 0;
}

std::vector<std::string> sim_pluggable_bad_sums(const sim_pluggable_desc &d)
{
    // An area a description leaves out reads as erased memory.
    auto blank = [](const std::vector<uint8_t> &image, uint32_t first, uint32_t sum_at) {
        return std::all_of(image.begin() + first, image.begin() + sum_at + 1, [](uint8_t b) { return b == 0xFF; });
    };
    std::vector<std::string> bad;
    auto check = [&bad, &blank](const std::vector<uint8_t> &image, const std::string &name) {
        for (uint32_t first : {0u, ID_EXT_FIRST}) {
            const uint32_t sum_at = first ? ID_EXT_SUM : ID_BASE_SUM;
            // The size test has to come first, as blank reads up to sum_at. An erased base area
            // ends the check, so the extended sum is not looked at either.
            if (image.size() <= sum_at || blank(image, first, sum_at))
                return;
            uint8_t sum = 0;
            for (uint32_t i = first; i < sum_at; i++)
                sum = static_cast<uint8_t>(sum + image[i]);
            if (image[sum_at] != sum)
                bad.push_back(name + " byte " + std::to_string(sum_at));
        }
    };
    if (d.model == "xfp" || d.model == "qsfp") {
        // Indexes count from the start of the page, so an XFP's base sum is reported as byte 63 of
        // page 1, which the host sees at 191.
        const uint32_t id_page = d.model == "xfp" ? XFP_ID_PAGE : 0;
        auto it = d.pages.find(id_page);
        if (it != d.pages.end())
            check(it->second, "page " + std::to_string(id_page));
    } else {
        check(d.a0, "a0");
        // The diagnostics page: thresholds and calibration 0-94, their sum at 95.
        if (d.a2.size() > ID_EXT_SUM && !blank(d.a2, 0, ID_EXT_SUM)) {
            uint8_t sum = 0;
            for (uint32_t i = 0; i < ID_EXT_SUM; i++)
                sum = static_cast<uint8_t>(sum + d.a2[i]);
            if (d.a2[ID_EXT_SUM] != sum)
                bad.push_back("a2 byte " + std::to_string(ID_EXT_SUM));
        }
    }
    return bad;
}

std::shared_ptr<sim_pluggable> sim_pluggable_new(const sim_pluggable_desc &d)
{
    auto p = std::make_shared<sim_pluggable>();
    // A model name other than these three gives an SFP.
    p->kind = d.model == "gbic"   ? sim_plug_kind::gbic
              : d.model == "xfp"  ? sim_plug_kind::xfp
              : d.model == "qsfp" ? sim_plug_kind::qsfp
                                  : sim_plug_kind::sfp;
    auto it = d.params.find("diagnostics");
    p->diagnostics = it == d.params.end() || it->second != 0;
    p->a0 = d.a0;
    p->a0.resize(PLUG_MEMORY_SIZE, 0xFF);
    p->a2 = d.a2;
    p->a2.resize(PLUG_MEMORY_SIZE, 0xFF);
    // Erased memory would hold 0xFF here and select a page 255, so the part starts on page 0.
    p->a2[PAGE_SELECT] = 0;
    p->lower = page_of(d.lower, 0);
    p->lower[PAGE_SELECT] = 0;
    for (const auto &[n, image] : d.pages)
        p->pages[n] = page_of(image, 0);
    for (const auto &[n, image] : d.a2_pages)
        if (n != 0)
            p->a2_pages[n] = page_of(image, 0);
    p->quirk = static_cast<sim_plug_quirk>(param(d, "quirk", 0));
    // Runs after the images are copied, since it patches and reseals them; the tuner setup below
    // does the same on top.
    if (p->quirk != sim_plug_quirk::none)
        give_identity(p.get());
    p->tunable = param(d, "tunable", 0) != 0 && (p->kind == sim_plug_kind::xfp || p->kind == sim_plug_kind::sfp);
    if (p->tunable) {
        make_tunable(p.get(), param(d, "bogus_range", 0) != 0);
        p->tune_reads = param(d, "tune_reads", 2);
        p->tune_stuck = param(d, "tune_stuck", 0) != 0;
        p->nack_password = param(d, "nack_password", 0) != 0;
        p->nack_channel = param(d, "nack_channel", 0) != 0;
        if (param(d, "self_tune", 0))
            p->start_tuning();
    }
    p->nack_control = param(d, "nack_control", 0) != 0;
    p->nack_a2_read = param(d, "nack_a2_read", 0) != 0;
    p->nack_crc_clear = param(d, "nack_crc_clear", 0) != 0;
    p->crc = static_cast<uint8_t>(param(d, "crc", 0));
    p->lock = static_cast<sim_plug_lock>(param(d, "lock", 0));
    // Any lock type implies a programmable part, and such a part starts locked unless "locked" is
    // 0. Kinds other than SFP ignore these settings.
    p->programmable = p->kind == sim_plug_kind::sfp && (param(d, "programmable", 0) || p->lock != sim_plug_lock::none);
    if (p->programmable) {
        p->locked = p->lock != sim_plug_lock::none && param(d, "locked", 1) != 0;
        p->unlock_password = static_cast<uint16_t>(param(d, "unlock_password", 0));
        p->lock_password = static_cast<uint16_t>(param(d, "lock_password", 0));
        p->unlock_command = static_cast<uint8_t>(param(d, "unlock_command", 0));
        p->lock_command = static_cast<uint8_t>(param(d, "lock_command", 0));
        p->nack_lock = param(d, "nack_lock", 0) != 0;
        p->nack_id_write = param(d, "nack_id_write", 0) != 0;
        uint32_t flip = param(d, "flip_at", PLUG_MEMORY_SIZE);
        // The default of 256 lies outside the memory and so becomes -1, no flipped byte.
        p->flip_at = flip < PLUG_MEMORY_SIZE ? static_cast<int32_t>(flip) : -1;
    }
    return p;
}

uint8_t sim_cage::status(void) const
{
    uint8_t v = static_cast<uint8_t>((mod_def << SIM_CAGE_MOD_DEF_SHIFT) & SIM_CAGE_MOD_DEF_MASK);
    if (pluggable)
        v |= SIM_CAGE_PRESENT;
    // A transmit fault shows only while a pluggable is in, whereas the change flag outlasts its
    // removal.
    if (pluggable && tx_fail)
        v |= SIM_CAGE_TX_FAIL;
    if (changed)
        v |= SIM_CAGE_CHANGED;
    return v;
}

void sim_cage::status_write(uint8_t value)
{
    // Write 1 to clear; other bits have no effect.
    if (value & SIM_CAGE_CHANGED)
        changed = false;
}

int sim_cage::change(const sim_pluggable_desc *p, bool swap, std::string *error)
{
    // A swap needs a full cage, an insertion an empty one and a removal, with p null, a full one.
    // On failure the cage stays as it was.
    if (swap ? !pluggable : (p != nullptr) == (pluggable != nullptr)) {
        *error = pluggable ? "the cage is full" : "the cage is empty";
        return -1;
    }
    // Built anew from the description, so bytes written to the former pluggable, its locks and its
    // tuning do not carry over.
    pluggable = p ? sim_pluggable_new(*p) : nullptr;
    changed = true;
    // Cancels a pending removal, which would otherwise hit the new pluggable.
    empty_after = -1;
    return 0;
}

bool sim_cage::transfer(void)
{
    if (!pluggable)
        return false;
    // With empty_after at 2, two transfers succeed and the third finds the cage empty. The count
    // is shared by all of the cage's addresses, and -1 means no removal is due.
    if (empty_after == 0) {
        pluggable = nullptr;
        changed = true;
        empty_after = -1;
        return false;
    }
    if (empty_after > 0)
        empty_after--;
    return true;
}

void sim_cage_place(sim_bus *bus, uint32_t slot, const std::string &name, std::shared_ptr<sim_cage> cage,
                    std::vector<uint32_t> a0, std::vector<uint32_t> a2, std::function<bool()> selected)
{
    // Several addresses become aliases of one pluggable and share its pointer, because the device
    // passes on SIM_PLUG_A0 and not the bus address.
    for (uint32_t dev : a0)
        sim_place(bus, dev, {std::make_shared<sim_cage_device>(cage, SIM_PLUG_A0), name + "-a0", slot, selected});
    for (uint32_t dev : a2)
        sim_place(bus, dev, {std::make_shared<sim_cage_device>(cage, SIM_PLUG_A2), name + "-a2", slot, selected});
    // Only a special SFP with a control register answers there.
    sim_place(bus, SIM_PLUG_CONTROL,
              {std::make_shared<sim_cage_device>(cage, SIM_PLUG_CONTROL), name + "-control", slot, [cage, selected] {
                   // Evaluated when asked, so swapping the pluggable makes the address appear or
                   // vanish. An empty `selected` counts as selected.
                   return cage->pluggable && cage->pluggable->has_control() && (!selected || selected());
               }});
}

sim_cage *sim_cage_of(const sim_placement &p)
{
    auto *d = dynamic_cast<sim_cage_device *>(p.device.get());
    // The pointer stays owned by the device, and a placement that is not a cage's gives null.
    return d ? d->cage.get() : nullptr;
}

namespace {

// The cage device's stored bytes at offset .. offset + len - 1, or -1.
int cage_bytes(const sim_placement &p, uint32_t offset, uint32_t len, std::vector<uint8_t *> *at, std::string *error)
{
    auto *d = dynamic_cast<sim_cage_device *>(p.device.get());
    if (!d || !d->cage->pluggable) {
        *error = d ? "the cage is empty" : "the device is not a pluggable cage's";
        return -1;
    }
    // The offset is checked before the subtraction, which could otherwise wrap: offset 250 allows
    // at most 6 bytes.
    if (len == 0 || offset >= PLUG_MEMORY_SIZE || len > PLUG_MEMORY_SIZE - offset) {
        *error = "the bytes run past byte " + std::to_string(PLUG_MEMORY_SIZE - 1);
        return -1;
    }
    for (uint32_t i = 0; i < len; i++) {
        // Asked as a read, so a poke reaches bytes the host may not write, in the page selected
        // now.
        uint8_t *b = d->cage->pluggable->byte_at(d->page_dev, offset + i, false);
        if (!b) {
            *error = "the pluggable has no byte " + std::to_string(offset + i) + " in its selected page";
            return -1;
        }
        at->push_back(b);
    }
    return 0;
}

}  // namespace

int sim_cage_peek(const sim_placement &p, uint32_t offset, uint32_t len, std::vector<uint8_t> *out, std::string *error)
{
    std::vector<uint8_t *> at;
    if (cage_bytes(p, offset, len, &at, error) != 0)
        return -1;
    // Appends to what the caller's vector holds, and only after every byte was found.
    for (uint8_t *b : at)
        out->push_back(*b);
    return 0;
}

int sim_cage_poke(const sim_placement &p, uint32_t offset, const std::vector<uint8_t> &bytes, std::string *error)
{
    std::vector<uint8_t *> at;
    if (cage_bytes(p, offset, static_cast<uint32_t>(bytes.size()), &at, error) != 0)
        return -1;
    // All addresses were settled beforehand, so a failure changes nothing, and poking 127 and 128
    // together puts the second byte into the page selected before.
    for (size_t i = 0; i < bytes.size(); i++)
        *at[i] = bytes[i];
    return 0;
}
