// libFuzzer target: a location text and the identification EEPROM images a
// chassis answers during two detections.  Whatever the bytes, parsing and
// detection stay inside their records, and the model frees cleanly.
//
// Input: one length byte, that many bytes of location text, then 256-byte
// images in the order the detection reads them (chassis first); once they
// run out, slots answer empty and EEPROM reads fail.
#include "rigsh/zbt.h"
#include "rigsh/eep-prog.h"

#include "libbuslink/buslink.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

uint32_t i2c_target = TARGET_BACKPLANE;

void clock_sleep_us(unsigned) {}

// zbt-prog-eep's dialogue is not what this target reads.
eep_prog_state zbt_eep_prog;
void eep_prog_dialogue(eep_prog_state *) {}

// Nor are the SFPs behind a detected card's ports.
int i2c_direct_access(i2c_cmd *, void *) { return -1; }
int i2c_proxy_access(i2c_cmd *, void *) { return -1; }

namespace {

const uint8_t *images;
size_t images_left;

}  // namespace

// The chassis: every write lands, 0x60 answers, EEPROM reads take the next image.
int i2c_access(i2c_cmd *cmd)
{
    if (cmd->flags & I2C_F_WRITE)
        return static_cast<int>(cmd->len);
    if (cmd->dev == ZBT_FPGA_DEV) {
        memset(cmd->data, images_left ? 0x61 : 0, cmd->len);
        return static_cast<int>(cmd->len);
    }
    if (!images_left)
        return -1;
    memset(cmd->data, 0xFF, cmd->len);
    size_t n = images_left < cmd->len ? images_left : cmd->len;
    memcpy(cmd->data, images, n);
    images += n;
    images_left -= n;
    return static_cast<int>(cmd->len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t text_len = data[0] < size - 1 ? data[0] : size - 1;
    std::string text(reinterpret_cast<const char *>(data + 1), text_len);
    hw_location loc;
    int rc = parse_loc_str(&loc, text.c_str());
    if (rc == 0 && (loc.chassis < 0 || loc.slot < 0 || loc.port < 0))
        abort();

    images = data + 1 + text_len;
    images_left = size - 1 - text_len;
    hw_system *model = nullptr;
    detect_system(&model);
    detect_system(&model);
    if (model) {
        hw_record *c = model->chassis;
        for (int s = 0; s < c->child_count; s++) {
            const hw_record &slot = c->children[s];
            if (slot.present && (!slot.name || slot.number != s + 1 || (slot.child_count && !slot.ports)))
                abort();
        }
    }
    free_system(&model);
    if (model)
        abort();
    return 0;
}
