// The passive add-drop filters, CWDM multiplexers and optical service
// channel modules of one slot whose EEPROM bytes 1 and 2 name their
// wavelengths: one record per family (vx520_vmoxx_driver ...
// vx520_4xkh_driver), all driven by one table of variant rows below.
//
// A port takes its code from EEPROM byte 1 or 2, a fixed code, or, for the
// DWDM channel ports and the CWDM ports counted up from another, from this
// driver's getPortCode.  The model text is the catalogue's (or the row's,
// where the catalogue had to make the name unique) with the wavelengths
// added.  No registers.
#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

constexpr uint32_t AD_CHANNEL_FIRST = 15;      // DWDM channels an EEPROM byte may name
constexpr uint32_t AD_CHANNEL_LAST = 72;
constexpr uint32_t AD_CHANNEL_CODES = 300;     // code of channel n: 300 + n
constexpr uint8_t AD_CWDM_1470 = 175;          // byte 1 values of the "x" models
constexpr uint8_t AD_CWDM_1550 = 179;
constexpr size_t AD_MODEL_TEXT = 51;           // the slot table's model column

// Port codes of the fixed ports.
constexpr uint32_t CODE_53S_SC_SM = 120;
constexpr uint32_t CODE_WDM_LC = 184;
constexpr uint32_t CODE_SERVICE_CH = 185;
constexpr uint32_t CODE_31_MU_SM_1310 = 189;
constexpr uint32_t CODE_35_MU_SM_1350 = 191;
constexpr uint32_t CODE_PASSIVE_SC = 198;
constexpr uint32_t CODE_MU = 200;

// How the driver's getPortCode derives a port's code.
enum ad_code_kind {
    AD_CODE_CHANNEL,        // channel of byte 1
    AD_CODE_CHANNELS,       // ports 1 and 4 channel of byte 1, ports 2 and 5 of byte 2
    AD_CODE_CHANNEL_RUN,    // channel of byte 1 + p - 1 (byte 1 up to 71)
    AD_CODE_BYTE_RUN,       // byte 1 + p - 1, unchecked
    AD_CODE_PREVIOUS,       // port p - 1's code + 1
};

// How getModel turns the text of the default model.
enum ad_model_kind {
    AD_MODEL_DEFAULT,       // as it is
    AD_MODEL_DASH,          // "/" becomes "-"
    AD_MODEL_REMOVE,        // "/" removed, two characters kept after it
    AD_MODEL_DIGIT,         // "x" becomes 1 (byte 1 175) or 2 (179)
    AD_MODEL_CHANNEL,       // the name and byte 1's channel
    AD_MODEL_CHANNELS,      // the name and the channels of bytes 1 and 2
};

struct add_drop_variant {
    const slot_driver *driver;
    const char *model;      // model text in place of the catalogue name; none: the catalogue's
    ad_code_kind code;
    ad_model_kind model_kind;
};

const add_drop_variant add_drop_variants[] = {
    {&vx520_vmoxx_driver, nullptr, AD_CODE_BYTE_RUN, AD_MODEL_DASH},
    {&vx520_vmoxxyy_driver, "VX520VMO-", AD_CODE_BYTE_RUN, AD_MODEL_REMOVE},
    {&vx520_vmom4xmu_driver, nullptr, AD_CODE_BYTE_RUN, AD_MODEL_DIGIT},
    {&vx520_zelolc4xn_driver, nullptr, AD_CODE_BYTE_RUN, AD_MODEL_DIGIT},
    {&vx520_zeloscm4x_driver, nullptr, AD_CODE_BYTE_RUN, AD_MODEL_DIGIT},
    {&vx520_tuvekxx_driver, "VX520TUVEK", AD_CODE_CHANNEL_RUN, AD_MODEL_CHANNEL},
    {&vx520_tovemxx_driver, "VX520TOVEM", AD_CODE_CHANNEL, AD_MODEL_CHANNEL},
    {&vx520_tovemxxyy_driver, "VX520TOVEM", AD_CODE_CHANNELS, AD_MODEL_CHANNELS},
    {&vx520_dvmoxx_driver, "VX520DVMO", AD_CODE_CHANNEL, AD_MODEL_CHANNEL},
    {&vx520_dvmoxxyy_driver, "VX520DVMO", AD_CODE_CHANNELS, AD_MODEL_CHANNELS},
    {&vx520_dvmo4xx_driver, nullptr, AD_CODE_CHANNEL_RUN, AD_MODEL_CHANNEL},
    {&vx520_dvmo8xx_driver, nullptr, AD_CODE_CHANNEL_RUN, AD_MODEL_CHANNEL},
    {&vx520_rovemxx_driver, "VX520ROVEM", AD_CODE_BYTE_RUN, AD_MODEL_REMOVE},
    {&vx520_rovemxxyy_driver, "VX520ROVEM", AD_CODE_BYTE_RUN, AD_MODEL_REMOVE},
    {&vx520_ruvekxx_driver, "VX520RUVEK", AD_CODE_PREVIOUS, AD_MODEL_REMOVE},
    {&vx520_ruvekxxyy_driver, "VX520RUVEK", AD_CODE_PREVIOUS, AD_MODEL_REMOVE},
    {&vx520_ruvemxx_driver, "VX520RUVEM", AD_CODE_PREVIOUS, AD_MODEL_REMOVE},
    {&vx520_ruvemxxyy_driver, "VX520RUVEM", AD_CODE_PREVIOUS, AD_MODEL_REMOVE},
    {&vx520_qj_driver, nullptr, AD_CODE_BYTE_RUN, AD_MODEL_DEFAULT},
    {&vx520_osc_driver, "VX520_OSC", AD_CODE_BYTE_RUN, AD_MODEL_DEFAULT},
    {&vx520_8kh_driver, nullptr, AD_CODE_PREVIOUS, AD_MODEL_DEFAULT},
    {&vx520_4xkh_driver, nullptr, AD_CODE_PREVIOUS, AD_MODEL_DIGIT},
};

// The variant row of the slot's record, none for a slot of another driver.
const add_drop_variant *add_drop_variant_of(const element *sl)
{
    const module_row *row = sl ? to_slot(sl)->row : nullptr;
    for (const add_drop_variant &v : add_drop_variants)
        if (row && v.driver == row->driver)
            return &v;
    return nullptr;
}

bool add_drop_is_channel(uint32_t byte, uint32_t last)
{
    return byte >= AD_CHANNEL_FIRST && byte <= last;
}

// ---- port codes ------------------------------------------------------------------------

int add_drop_port_get_port_code(element *e, int32_t *value)
{
    element *sl = e->parent;
    const add_drop_variant *v = add_drop_variant_of(sl);
    uint32_t b1 = sl->eeprom[1], b2 = sl->eeprom[2];
    int32_t p = e->id;
    *value = 0;
    if (!v)
        return 0;
    switch (v->code) {
    case AD_CODE_CHANNEL:
        if (add_drop_is_channel(b1, AD_CHANNEL_LAST))
            *value = static_cast<int32_t>(AD_CHANNEL_CODES + b1);
        else
            sbmlog(LOG_ERR, nullptr, "At %s invalid port 1 type in the eeprom", e->loc.text);
        break;
    case AD_CODE_CHANNELS:
        if (!add_drop_is_channel(b1, AD_CHANNEL_LAST) || !add_drop_is_channel(b2, AD_CHANNEL_LAST))
            sbmlog(LOG_ERR, nullptr, "At %s invalid port 1 and/or 2 type in the eeprom", e->loc.text);
        else if (p == 1 || p == 4)
            *value = static_cast<int32_t>(AD_CHANNEL_CODES + b1);
        else if (p == 2 || p == 5)
            *value = static_cast<int32_t>(AD_CHANNEL_CODES + b2);
        break;
    case AD_CODE_CHANNEL_RUN:
        // The run of channels must begin below the last one.
        if (add_drop_is_channel(b1, AD_CHANNEL_LAST - 1))
            *value = static_cast<int32_t>(AD_CHANNEL_CODES + b1) + p - 1;
        else
            sbmlog(LOG_ERR, nullptr, "At %s invalid port 1 type in the eeprom", e->loc.text);
        break;
    case AD_CODE_BYTE_RUN:
        *value = static_cast<int32_t>(b1) + p - 1;
        break;
    case AD_CODE_PREVIOUS: {
        element *prev = p > 1 && sl->children_map ? sl->children_map[p - 1] : nullptr;
        int32_t code = 0;
        if (prev && to_port(prev)->port_ops && to_port(prev)->port_ops->getPortCode(prev, &code) == 0)
            *value = code + 1;
        break;
    }
    }
    return 0;
}

// ---- models ----------------------------------------------------------------------------

// The name the model text starts from.
std::string add_drop_name(const element *e, const add_drop_variant *v)
{
    if (v && v->model)
        return v->model;
    return e->model_name ? e->model_name : "";
}

// Byte n's channel in decimal, or nothing after the error line.
std::string add_drop_channel_text(element *e, int n)
{
    uint32_t byte = e->eeprom[n];
    if (!add_drop_is_channel(byte, AD_CHANNEL_LAST)) {
        sbmlog(LOG_ERR, nullptr, "At %s invalid port %d type in the eeprom", e->loc.text, n);
        return "";
    }
    return std::to_string(byte);
}

// The default model with the row's name for the catalogue's.
std::string add_drop_default_model(element *e, const add_drop_variant *v)
{
    char text[AD_MODEL_TEXT] = "";
    default_slot_get_model(e, text, sizeof text);
    std::string model = text;
    const char *catalogue = e->model_name;
    if (v && v->model && catalogue && model.compare(0, strlen(catalogue), catalogue) == 0)
        model.replace(0, strlen(catalogue), v->model);
    return model;
}

int vx520_add_drop_xx_slot_get_model(element *e, char *buf, int size)
{
    if (size <= 0)
        return 0;
    std::string model = add_drop_name(e, add_drop_variant_of(e)) + add_drop_channel_text(e, 1);
    bounded_text(buf, size, model.c_str());
    return 0;
}

int vx520_add_drop_xx_yy_slot_get_model(element *e, char *buf, int size)
{
    if (size <= 0)
        return 0;
    std::string model = add_drop_name(e, add_drop_variant_of(e)) + add_drop_channel_text(e, 1);
    model += add_drop_channel_text(e, 2);
    bounded_text(buf, size, model.c_str());
    return 0;
}

int add_drop_slot_get_model(element *e, char *buf, int size)
{
    const add_drop_variant *v = add_drop_variant_of(e);
    ad_model_kind kind = v ? v->model_kind : AD_MODEL_DEFAULT;
    if (kind == AD_MODEL_CHANNEL)
        return vx520_add_drop_xx_slot_get_model(e, buf, size);
    if (kind == AD_MODEL_CHANNELS)
        return vx520_add_drop_xx_yy_slot_get_model(e, buf, size);
    if (size <= 0)
        return 0;
    std::string model = add_drop_default_model(e, v);
    size_t slash = model.find('/');
    size_t x = model.find('x');
    if (kind == AD_MODEL_DASH && slash != std::string::npos) {
        model[slash] = '-';
    } else if (kind == AD_MODEL_REMOVE && slash != std::string::npos) {
        model = model.substr(0, slash) + model.substr(slash + 1, 2);
    } else if (kind == AD_MODEL_DIGIT && x != std::string::npos) {
        if (e->eeprom[1] == AD_CWDM_1470)
            model[x] = '1';
        else if (e->eeprom[1] == AD_CWDM_1550)
            model[x] = '2';
    }
    bounded_text(buf, size, model.c_str());
    return 0;
}

// ---- tables and records ------------------------------------------------------------------

const PortOps add_drop_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getPortCode = add_drop_port_get_port_code;
    return ops;
}();

const port_driver add_drop_port_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &add_drop_port_ops};

// Override rows: a port from EEPROM byte 1 or 2, a fixed code, the
// driver's code, and the end of a list.
constexpr port_override add_drop_byte(int32_t port, uint32_t source)
{
    return {.port = port, .variant = 0, .code_source = source, .code = 0, .driver = nullptr};
}

constexpr port_override add_drop_fixed(int32_t port, uint32_t code)
{
    return {.port = port, .variant = 0, .code_source = 0, .code = code, .driver = nullptr};
}

constexpr port_override add_drop_driven(int32_t port)
{
    return {.port = port, .variant = 0, .code_source = PORT_CODE_FROM_DRIVER, .code = 0,
            .driver = &add_drop_port_driver};
}

constexpr port_override ADD_DROP_END = {
    .port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr};
constexpr uint32_t B1 = PORT_CODE_EEPROM_1;
constexpr uint32_t B2 = PORT_CODE_EEPROM_2;

const port_override vmoxx_overrides[] = {
    add_drop_byte(1, B1), add_drop_fixed(2, CODE_WDM_LC), add_drop_fixed(3, CODE_WDM_LC), ADD_DROP_END,
};
const port_override vmoxxyy_overrides[] = {
    add_drop_byte(1, B1), add_drop_byte(2, B2), add_drop_fixed(3, CODE_WDM_LC), add_drop_fixed(4, CODE_WDM_LC),
    ADD_DROP_END,
};
const port_override vmom4xmu_overrides[] = {
    add_drop_byte(1, B1), add_drop_driven(2), add_drop_driven(3), add_drop_driven(4), add_drop_fixed(5, CODE_WDM_LC),
    add_drop_fixed(6, CODE_WDM_LC), ADD_DROP_END,
};
const port_override zelolc4xn_overrides[] = {
    add_drop_byte(1, B1), add_drop_driven(2), add_drop_driven(3), add_drop_driven(4), add_drop_fixed(5, CODE_WDM_LC),
    add_drop_fixed(6, CODE_SERVICE_CH), ADD_DROP_END,
};
const port_override zeloscm4x_overrides[] = {
    add_drop_byte(1, B1), add_drop_driven(2), add_drop_driven(3), add_drop_driven(4),
    add_drop_fixed(5, CODE_PASSIVE_SC), ADD_DROP_END,
};
const port_override tuvekxx_overrides[] = {
    add_drop_driven(1), add_drop_driven(2), add_drop_fixed(3, CODE_MU), add_drop_fixed(4, CODE_MU), ADD_DROP_END,
};
const port_override tovemxx_overrides[] = {
    add_drop_driven(1), add_drop_fixed(2, CODE_MU), add_drop_driven(3), add_drop_fixed(4, CODE_MU), ADD_DROP_END,
};
const port_override tovemxxyy_overrides[] = {
    add_drop_driven(1), add_drop_driven(2), add_drop_fixed(3, CODE_MU), add_drop_driven(4), add_drop_driven(5),
    add_drop_fixed(6, CODE_MU), ADD_DROP_END,
};
const port_override dvmoxx_overrides[] = {
    add_drop_driven(1), add_drop_fixed(2, CODE_WDM_LC), add_drop_fixed(3, CODE_WDM_LC), ADD_DROP_END,
};
const port_override dvmoxxyy_overrides[] = {
    add_drop_driven(1), add_drop_driven(2), add_drop_fixed(3, CODE_WDM_LC), add_drop_fixed(4, CODE_WDM_LC),
    ADD_DROP_END,
};
const port_override dvmo4xx_overrides[] = {
    add_drop_driven(1), add_drop_driven(2), add_drop_driven(3), add_drop_driven(4), add_drop_fixed(5, CODE_WDM_LC),
    add_drop_fixed(6, CODE_WDM_LC), ADD_DROP_END,
};
const port_override dvmo8xx_overrides[] = {
    add_drop_driven(1), add_drop_driven(2), add_drop_driven(3), add_drop_driven(4), add_drop_driven(5),
    add_drop_driven(6), add_drop_driven(7), add_drop_driven(8), add_drop_fixed(9, CODE_MU),
    add_drop_fixed(10, CODE_MU), ADD_DROP_END,
};
const port_override rovemxx_overrides[] = {
    add_drop_byte(1, B1), add_drop_fixed(2, CODE_MU), add_drop_byte(3, B1), add_drop_fixed(4, CODE_MU), ADD_DROP_END,
};
const port_override rovemxxyy_overrides[] = {
    add_drop_byte(1, B1), add_drop_byte(2, B2), add_drop_fixed(3, CODE_MU), add_drop_byte(4, B1),
    add_drop_byte(5, B2), add_drop_fixed(6, CODE_MU), ADD_DROP_END,
};
const port_override ruvekxx_overrides[] = {
    add_drop_byte(1, B1), add_drop_driven(2), add_drop_fixed(3, CODE_MU), add_drop_fixed(4, CODE_MU), ADD_DROP_END,
};
const port_override ruvekxxyy_overrides[] = {
    add_drop_byte(1, B1), add_drop_driven(2), add_drop_fixed(3, CODE_MU), add_drop_byte(4, B2), add_drop_driven(5),
    add_drop_fixed(6, CODE_MU), ADD_DROP_END,
};
const port_override ruvemxx_overrides[] = {
    add_drop_byte(1, B1), add_drop_driven(2), add_drop_fixed(3, CODE_MU), add_drop_byte(4, B1), add_drop_driven(5),
    add_drop_fixed(6, CODE_MU), ADD_DROP_END,
};
const port_override ruvemxxyy_overrides[] = {
    add_drop_byte(1, B1), add_drop_driven(2), add_drop_byte(3, B2), add_drop_driven(4), add_drop_fixed(5, CODE_MU),
    add_drop_byte(6, B1), add_drop_driven(7), add_drop_byte(8, B2), add_drop_driven(9), add_drop_fixed(10, CODE_MU),
    ADD_DROP_END,
};
const port_override qj_overrides[] = {
    add_drop_byte(1, B1), add_drop_byte(2, B2), add_drop_fixed(3, CODE_53S_SC_SM), ADD_DROP_END,
};
const port_override osc_overrides[] = {
    add_drop_byte(1, B1), add_drop_byte(2, B2), add_drop_byte(3, B2), ADD_DROP_END,
};
const port_override kh8_overrides[] = {
    add_drop_byte(1, B1), add_drop_driven(2), add_drop_driven(3), add_drop_driven(4), add_drop_driven(5),
    add_drop_driven(6), add_drop_driven(7), add_drop_driven(8), add_drop_fixed(9, CODE_MU),
    add_drop_fixed(10, CODE_31_MU_SM_1310), add_drop_fixed(11, CODE_35_MU_SM_1350), ADD_DROP_END,
};
const port_override kh4x_overrides[] = {
    add_drop_byte(1, B1), add_drop_driven(2), add_drop_driven(3), add_drop_driven(4), add_drop_fixed(5, CODE_MU),
    add_drop_fixed(6, CODE_31_MU_SM_1310), add_drop_fixed(7, CODE_35_MU_SM_1350), ADD_DROP_END,
};

const port_description zelolc4xn_descriptions[] = {{5, "Trunk"}, {6, "Service Channel"}, {0, nullptr}};
const port_description tuvekxx_descriptions[] = {{4, "EXPRESS"}, {3, "COMMON"}, {0, nullptr}};
const port_description tovemxx_descriptions[] = {{4, "Trunk East"}, {2, "Trunk West"}, {0, nullptr}};
const port_description tovemxxyy_descriptions[] = {{3, "Trunk West"}, {6, "Trunk East"}, {0, nullptr}};
const port_description dvmo4xx_descriptions[] = {{5, "4 Color Downlink"}, {6, "8 Color Uplink"}, {0, nullptr}};
const port_description dvmo8xx_descriptions[] = {{9, "Trunk down"}, {10, "Trunk up"}, {0, nullptr}};
const port_description ruvekxxyy_descriptions[] = {{3, "COMMON"}, {6, "EXPRESS"}, {0, nullptr}};
const port_description ruvemxx_descriptions[] = {{6, "Trunk East"}, {3, "Trunk West"}, {0, nullptr}};
const port_description ruvemxxyy_descriptions[] = {{5, "Trunk West"}, {10, "Trunk East"}, {0, nullptr}};
const port_description kh8_descriptions[] = {
    {9, "Trunk"}, {10, "Service Channel 1310"}, {11, "Service Channel 1350"}, {0, nullptr}};
const port_description kh4x_descriptions[] = {
    {5, "Trunk"}, {6, "Service Channel 1310"}, {7, "Service Channel 1350"}, {0, nullptr}};

const SlotOps add_drop_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getModel = add_drop_slot_get_model;
    return ops;
}();

// Access family 1, operation type 15: no registers.  suffix: the model
// suffix selector of default_slot_get_model.
constexpr slot_driver add_drop_record(uint32_t suffix, const port_override *overrides,
                                      const port_description *descriptions)
{
    return {.reset = 1, .operation_type = 15, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0,
            .model_suffix = suffix, .pout_count = 0, .pin_count = 0, .slot_ops = &add_drop_slot_ops,
            .elem_ops = &default_passive_slot_elem_ops, .bits = nullptr, .overrides = overrides,
            .descriptions = descriptions, .firmware = nullptr, .dip_rows = nullptr, .dip_count = 0};
}

constexpr uint32_t SUFFIX_NONE = 0, SUFFIX_BYTE1 = 1, SUFFIX_BYTE2 = 2, SUFFIX_BOTH = 3;

}  // namespace

const slot_driver vx520_vmoxx_driver = add_drop_record(SUFFIX_BYTE1, vmoxx_overrides, nullptr);
const slot_driver vx520_vmoxxyy_driver = add_drop_record(SUFFIX_BOTH, vmoxxyy_overrides, nullptr);
const slot_driver vx520_vmom4xmu_driver = add_drop_record(SUFFIX_NONE, vmom4xmu_overrides, nullptr);
const slot_driver vx520_zelolc4xn_driver = add_drop_record(SUFFIX_NONE, zelolc4xn_overrides, zelolc4xn_descriptions);
const slot_driver vx520_zeloscm4x_driver = add_drop_record(SUFFIX_NONE, zeloscm4x_overrides, nullptr);
const slot_driver vx520_tuvekxx_driver = add_drop_record(SUFFIX_NONE, tuvekxx_overrides, tuvekxx_descriptions);
const slot_driver vx520_tovemxx_driver = add_drop_record(SUFFIX_NONE, tovemxx_overrides, tovemxx_descriptions);
const slot_driver vx520_tovemxxyy_driver = add_drop_record(SUFFIX_NONE, tovemxxyy_overrides, tovemxxyy_descriptions);
const slot_driver vx520_dvmoxx_driver = add_drop_record(SUFFIX_NONE, dvmoxx_overrides, nullptr);
const slot_driver vx520_dvmoxxyy_driver = add_drop_record(SUFFIX_NONE, dvmoxxyy_overrides, nullptr);
const slot_driver vx520_dvmo4xx_driver = add_drop_record(SUFFIX_NONE, dvmo4xx_overrides, dvmo4xx_descriptions);
const slot_driver vx520_dvmo8xx_driver = add_drop_record(SUFFIX_NONE, dvmo8xx_overrides, dvmo8xx_descriptions);
const slot_driver vx520_rovemxx_driver = add_drop_record(SUFFIX_BYTE1, rovemxx_overrides, nullptr);
const slot_driver vx520_rovemxxyy_driver = add_drop_record(SUFFIX_BOTH, rovemxxyy_overrides, nullptr);
const slot_driver vx520_ruvekxx_driver = add_drop_record(SUFFIX_BYTE1, ruvekxx_overrides, nullptr);
const slot_driver vx520_ruvekxxyy_driver = add_drop_record(SUFFIX_BOTH, ruvekxxyy_overrides, ruvekxxyy_descriptions);
const slot_driver vx520_ruvemxx_driver = add_drop_record(SUFFIX_BYTE1, ruvemxx_overrides, ruvemxx_descriptions);
const slot_driver vx520_ruvemxxyy_driver = add_drop_record(SUFFIX_BOTH, ruvemxxyy_overrides, ruvemxxyy_descriptions);
const slot_driver vx520_qj_driver = add_drop_record(SUFFIX_BYTE1, qj_overrides, nullptr);
const slot_driver vx520_osc_driver = add_drop_record(SUFFIX_BYTE2, osc_overrides, nullptr);
const slot_driver vx520_8kh_driver = add_drop_record(SUFFIX_NONE, kh8_overrides, kh8_descriptions);
const slot_driver vx520_4xkh_driver = add_drop_record(SUFFIX_NONE, kh4x_overrides, kh4x_descriptions);
