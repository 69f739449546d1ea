// The osa group: bench access to the optical channel monitor module through
// the monitor engine sbtd uses (sbtd/slots/optical/osa.h): its PEM and DPRAM, the
// system information, the sensor packet and the error word, a few mailbox
// commands, a measurement listing and a stress test of the command handling.
//
// Register 0 of the module switches its PEM on (1) and off (0).  Every command
// but osa-set and osa-reset switches it on first and off after a
// run that went well; a failed engine call ends the command at once with the
// PEM left on, so that the operator can look at the state it left.
//
// The engine hands back each 4-byte DPRAM group reversed: a DPRAM word is
// those four buffer bytes read big-endian.  Inside the processor's blocks
// (system information, sensor packet) multi-byte fields are least
// significant byte first, and so are the processor's mailbox parameters.
#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "rigsh/rigsh.h"
#include "sbtd/slots/optical/osa.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

namespace {

// Gives an operator hexadecimal commands that read, write and exercise an optical monitor module
// over the backplane bus. A typical command checks its arguments, declares an osa_window, calls
// osa_pem_on to switch the module on and prepare an osa_record, then hands that record to the
// engine's transfer and mailbox calls and prints the decoded result. The device address and the
// PEM flag are shared by the commands; the window's destructor uses the flag to switch the PEM off
// on exits that did not do so themselves. The stress test runs random operations and checks the
// module's health after each, counting failures per operation until stopped.
constexpr uint32_t OSA_DEVID_DEFAULT = 0x24;
// Changed by osa-set and kept for the commands that follow; osa_reg and osa_record_for read it at
// each use, so a new value applies from the next command.
uint32_t osa_devid = OSA_DEVID_DEFAULT;

// Module registers.
constexpr int32_t OSA_REG_PEM = 0;
constexpr uint8_t OSA_PEM_ON = 1, OSA_PEM_OFF = 0;
constexpr int32_t OSA_REG_STATUS = 207;
constexpr uint8_t OSA_ST_BUSY = 0x01;
// Every status bit except busy. osa_check_watchdog treats any of them as a raised flag.
constexpr uint8_t OSA_ST_BOOT_WATCHDOG = 0xFE;
constexpr uint8_t OSA_ST_CLEAR = 0x14;
constexpr int32_t OSA_REG_RESET = 252;
constexpr uint8_t OSA_RESET = 0xFF;
constexpr uint8_t OSA_RESET_RUNNING = 0x40;

// Mailbox commands of the bench.
constexpr uint8_t OSA_CMD_INIT = 1;
constexpr uint8_t OSA_CMD_RESOLUTION = 5;
constexpr uint8_t OSA_CMD_EXPOSURE = 6;
constexpr uint8_t OSA_CMD_SENSOR = 22;

// DPRAM words and blocks.
constexpr uint32_t OSA_WORD_BYTES = 4;
constexpr uint32_t OSA_WORD_HANDSHAKE = 2;
constexpr uint32_t OSA_WORD_ERROR = 176;
// Covers the error word, the 16 bytes of channel detection after it and 12 bytes that are not
// shown.
constexpr uint32_t OSA_ERROR_READ = 32;
constexpr uint32_t OSA_CHANNEL_DETECT = 16;
constexpr uint32_t OSA_WORD_SENSOR = 253;
// Word 253 times 4 bytes: the same place that osa-sensordata reads straight from the DPRAM as
// OSA_WORD_SENSOR.
constexpr uint32_t OSA_SENSOR_AT = 1012;  // in the reply of OSA_CMD_SENSOR
constexpr uint32_t OSA_SENSOR_SIZE = 12;
constexpr uint8_t OSA_SENSOR_ID = 31;
// Both ends are included: 16 words, bytes 640 to 703 of the reply, ending just before the error
// word at 176.
constexpr uint32_t OSA_INIT_FIRST = 160, OSA_INIT_LAST = 175;
// With 1024 bytes, or 256 words, per block, the two starts join into one filled range, words 256
// to 767.
constexpr uint32_t OSA_FILL_WORDS[] = {256, 512};
constexpr uint32_t OSA_FILL_BYTES = 1024;
constexpr uint32_t OSA_SANITY_BYTES = 16;
constexpr uint32_t OSA_SANITY = 0xDEADBEEF;

// The transfer command carries 10 bits of word count.
constexpr uint32_t OSA_READ_MAX_WORDS = 0x3FF;
// and 15 bits of word address.
constexpr uint32_t OSA_WORD_MAX = 0x7FFF;

// The stress test's waits, as long as the engine's own.
constexpr int OSA_WAIT_MS = 3000;
constexpr unsigned OSA_POLL_US = 200;

// System information fields.
constexpr uint32_t SI_FIRST_ITU = 4, SI_FIRST_PIXEL = 8, SI_PIXEL_COUNT = 10, SI_MODE = 16, SI_PROC = 20;
// The eight bytes of post-processing settings start with the processing type, so SI_POST and
// SI_PROC are the same offset.
constexpr uint32_t SI_POST = 20, SI_POST_LEN = 8;
constexpr uint8_t SI_PROC_KIND_MASK = 0x07, SI_PROC_WAVELENGTHS = 4;

// ---- the module ---------------------------------------------------------------------------

// One register byte of the module, without a word on the screen.
int osa_reg(bool write, int32_t reg, uint8_t *value)
{
    i2c_cmd c = {.flags = write ? I2C_F_WRITE : 0u,
                 .dev = osa_devid,
                 .offset = reg,
                 .len = 1,
                 .target = TARGET_BACKPLANE,
                 .data = value};
    // i2c_access has to report exactly the one byte asked for; any other answer counts as failure.
    // For a read, the byte arrives through value.
    return i2c_access(&c) == 1 ? 0 : -1;
}

int osa_reg_write(int32_t reg, uint8_t value)
{
    // The address of the by-value parameter is enough, since the access is finished before this
    // function returns.
    return osa_reg(true, reg, &value);
}

// A zeroed record for the current device.
void osa_record_for(osa_record *m, const char *name)
{
    memset(m, 0, sizeof *m);
    m->address = osa_devid;
    m->name = name;
}

// Set while a command holds the PEM open.
bool osa_pem_is_on;

// Makes the record ready for the engine and switches the module on. The flag is set only after the
// write succeeded, so a failed start leaves nothing for osa_window to undo.
int osa_pem_on(osa_record *m)
{
    osa_record_for(m, "osa");
    if (osa_reg_write(OSA_REG_PEM, OSA_PEM_ON) != 0) {
        printf("Unable to enable PEM\n");
        return -1;
    }
    osa_pem_is_on = true;
    return 0;
}

int osa_pem_off(void)
{
    // Cleared before the write, so that the window's destructor does not try a second time when
    // switching off fails. Such a failure is only printed; the return value is 0 either way.
    osa_pem_is_on = false;
    if (osa_reg_write(OSA_REG_PEM, OSA_PEM_OFF) != 0)
        printf("Unable to disable PEM\n");
    return 0;
}

// Closes the PEM on whatever way out a command takes: the window the
// module shares at 0x58 left open makes the other slots' transfers collide.
struct osa_window {
    osa_window() = default;
    // A copy would run the destructor a second time and could close the PEM while the command
    // still needs it.
    osa_window(const osa_window &) = delete;
    osa_window &operator=(const osa_window &) = delete;
    ~osa_window()
    {
        if (osa_pem_is_on)
            osa_pem_off();
    }
};

// A hexadecimal word of the commands, 0 up to hi.
bool osa_number(const char *word, uint32_t hi, uint32_t *out)
{
    // Base 16 is fixed for numbers typed at this group's commands: "10" means sixteen.
    return rigsh_number(word, 16, 0, hi, out) == 0;
}

std::unique_ptr<uint8_t[]> osa_buffer(uint32_t n)
{
    // The buffer starts zeroed. When memory runs out the message is printed here and the result is
    // null, which the caller must test before use.
    std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[n]());
    if (!b)
        printf("out of memory\n");
    return b;
}

// A file named by the operator, created afresh; null after the system's word.
FILE *osa_create(const char *path)
{
    // An existing file of that name is emptied, so callers check their arguments before they come
    // here.
    FILE *f = fopen(path, "w");
    if (!f)
        perror("open");
    return f;
}

void osa_print_word(FILE *out, uint32_t index, uint32_t value)
{
    // The value appears twice, in hexadecimal and as a signed number: ffffffff is followed by
    // (-1).
    fprintf(out, "[%4.4x] %8.8x (%d)\n", index, value, static_cast<int32_t>(value));
}

void osa_print_sensor(FILE *out, const uint8_t *p)
{
    // Byte 3 identifies the packet, and nothing else is decoded unless it matches. The fields
    // reach up to byte 11, so p must point at 12 readable bytes.
    if (p[3] != OSA_SENSOR_ID) {
        fprintf(out, "not IOPACKET_SENSOR?!\n");
        return;
    }
    fprintf(out, "IOPACKET_SENSOR:\n");
    fprintf(out, " ucAcquisitionCount: %d\n", p[4]);
    fprintf(out, " ucDataInfo 0x%x\n", p[5]);
    fprintf(out, " ucSensorTemp %.2f\n", osa_calc_temp(get_le16(p + 8)));
    fprintf(out, " ucCaseTemp %.2f\n", osa_calc_temp(get_le16(p + 10)));
}

// ---- the commands ------------------------------------------------------------------------

int osa_fun_cmd(int, char **)
{
    // The plug-in reads through the PEM like every other command.
    osa_window window;
    osa_record m;
    if (osa_pem_on(&m) != 0)
        return 0;
    // Starts the record over under another name before the engine's plug-in fills it; the PEM
    // stays on, as its state is kept in the flag and not in the record.
    osa_record_for(&m, "slot");
    if (osa_plugin(&m) != 0)
        return 0;
    // Wavelengths and powers are integers in thousandths: 1550120 prints as 1550.12 nm and -3250
    // as -3.25 dBm.
    for (int32_t i = 0; i < m.nspectrum; i++)
        printf("%.2f nm : %.2f dBm\n", m.spectrum[i].wavelength / 1000.0, m.spectrum[i].rx_power / 1000.0);
    for (int32_t i = 0; i < m.nchannels; i++) {
        // The frequencies are cut to whole GHz, not rounded: 193100999 prints as 193100.
        const OsaChannelRow &c = m.channels[i];
        printf("Channel %2d: %d GHz (measured peak @ %d) %.2f dBm %.2f OSNR\n", static_cast<int>(c.number),
               static_cast<int>(c.frequency_nominal / 1000), static_cast<int>(c.frequency_oper / 1000),
               c.rx_power_oper / 1000.0, c.osnr_oper / 1000.0);
    }
    // The rows belong to the record, so they are printed before it is handed to osa_plugout.
    osa_plugout(&m);
    return osa_pem_off();
}

// Starts a scan that yields pixel wavelengths. It reads the module's present post-processing
// settings first and sends them back with only the processing type changed, so the averaging,
// threshold and offset bytes keep their values.
int osa_wavelength_cmd(int, char **)
{
    osa_window window;
    osa_record m;
    if (osa_pem_on(&m) != 0)
        return 0;
    uint8_t info[OSA_SYSINFO_SIZE];
    if (osa_read_system_info(&m, info) != 0)
        return -1;
    uint8_t post[SI_POST_LEN];
    memcpy(post, info + SI_POST, sizeof post);
    // Only the low three bits are replaced: 0x0B becomes 0x08 | 0x04 = 0x0C.
    post[0] = static_cast<uint8_t>((post[0] & ~SI_PROC_KIND_MASK) | SI_PROC_WAVELENGTHS);
    if (osa_command(&m, OSA_CMD_SCAN, post, sizeof post, nullptr, 0) != 0)
        return -1;
    return osa_pem_off();
}

int osa_set_cmd(int argc, char **argv)
{
    if (argc != 3) {
        printf("Usage: osa-set <var> <val>\n");
        return 0;
    }
    size_t n = strlen(argv[1]);
    // Any non-empty beginning of "devid" is accepted in either case, such as "d" or "DEV". The
    // empty word must be ruled out separately, because comparing zero characters counts as a
    // match.
    if (n == 0 || n > strlen("devid") || strncasecmp(argv[1], "devid", n) != 0) {
        printf("unknown variable!\n");
        return 0;
    }
    if (!osa_number(argv[2], RIGSH_DEVID_MAX, &osa_devid)) {
        printf("Usage: osa-set <var> <val>\n");
        return 0;
    }
    return 0;
}

int osa_read_cmd(int argc, char **argv)
{
    // Without arguments the read starts at word 0 and takes 1023 words, the most one transfer
    // command can carry.
    uint32_t offset = 0, words = OSA_READ_MAX_WORDS;
    if (argc > 4 || (argc > 1 && !osa_number(argv[1], OSA_WORD_MAX, &offset)) ||
        (argc > 2 && !osa_number(argv[2], OSA_READ_MAX_WORDS, &words))) {
        printf("Usage: osa-read [offset [dwords [file]]]\n");
        return 0;
    }
    FILE *out = stdout;
    // The file is opened only after the numbers were accepted, so a mistyped command does not
    // empty an existing file.
    if (argc > 3 && !(out = osa_create(argv[3])))
        return 0;
    osa_window window;
    osa_record m;
    // The extra word keeps the buffer from being empty when 0 dwords are asked for.
    auto buf = osa_buffer(words * OSA_WORD_BYTES + OSA_WORD_BYTES);
    // The offset counts words while the length counts bytes. A failure at any step falls through
    // to the common end, where the file is closed and the window switches the PEM off if needed.
    if (buf && osa_pem_on(&m) == 0 && osa_read_dpram(&m, buf.get(), offset, words * OSA_WORD_BYTES) == 0) {
        for (uint32_t i = 0; i < words; i++)
            osa_print_word(out, offset + i, get_be32(buf.get() + i * OSA_WORD_BYTES));
        hexdump(nullptr, "data", offset, buf.get(), static_cast<int>(words * OSA_WORD_BYTES));
        osa_pem_off();
    }
    if (out != stdout)
        fclose(out);
    return 0;
}

// Writes consecutive words from the command line. All of them are parsed before the module is
// touched, so a bad word late in the list writes nothing.
int osa_write_cmd(int argc, char **argv)
{
    if (argc < 3) {
        printf("Usage: osa-write offset data [data ...]\n");
        printf("All values in hex!\n");
        return 0;
    }
    auto words = static_cast<uint32_t>(argc - 2);
    uint32_t offset = 0;
    // The words pass through the PEM in one go.
    auto buf = osa_buffer(words * OSA_WORD_BYTES);
    if (!buf)
        return 0;
    // The limit is what the PEM holds at once, since the words are handed over in a single
    // transfer.
    bool ok = osa_number(argv[1], OSA_WORD_MAX, &offset) && words * OSA_WORD_BYTES <= OSA_PEM_SIZE;
    // Stops at the first bad word. The 0 stored for it does no harm, as the whole buffer is
    // dropped when ok is false.
    for (uint32_t i = 0; ok && i < words; i++) {
        uint32_t value = 0;
        ok = osa_number(argv[2 + i], UINT32_MAX, &value);
        put_be32(buf.get() + i * OSA_WORD_BYTES, value);
    }
    if (!ok) {
        printf("Usage: osa-write offset data [data ...]\n");
        printf("All values in hex!\n");
        return 0;
    }
    osa_window window;
    osa_record m;
    if (osa_pem_on(&m) != 0)
        return 0;
    std::unique_ptr<uint8_t[]> shown = osa_buffer(words * OSA_WORD_BYTES);
    if (!shown)
        return 0;
    // The listing comes from a copy made before the write, because osa_write_dpram gets a writable
    // buffer and its contents afterwards are not relied on.
    memcpy(shown.get(), buf.get(), words * OSA_WORD_BYTES);
    if (osa_write_dpram(&m, buf.get(), offset, words * OSA_WORD_BYTES) != 0)
        return 0;
    for (uint32_t i = 0; i < words; i++)
        osa_print_word(stdout, offset + i, get_be32(shown.get() + i * OSA_WORD_BYTES));
    return osa_pem_off();
}

int osa_init_cmd(int, char **)
{
    osa_window window;
    osa_record m;
    if (osa_pem_on(&m) != 0)
        return 0;
    auto reply = osa_buffer(OSA_WORK_SIZE);
    if (!reply || osa_command(&m, OSA_CMD_INIT, nullptr, 0, reply.get(), OSA_WORK_SIZE) != 0)
        return 0;
    // The reply is indexed by DPRAM word, so k serves both as the printed address and, times 4, as
    // the byte offset.
    for (uint32_t k = OSA_INIT_FIRST; k <= OSA_INIT_LAST; k++)
        osa_print_word(stdout, k, get_be32(reply.get() + k * OSA_WORD_BYTES));
    return osa_pem_off();
}

void osa_print_mode(uint8_t mode)
{
    static const char *const pins[] = {"pins 13-14, 15-16)\n", "reserved)\n", "pins 13-14)\n", "pins 15-16)\n"};
    printf("  ucMode: %x (", mode);
    printf("%s", mode & 0x01 ? "continuous," : "single,");
    printf("%s", mode & 0x02 ? "post proc," : "no post proc,");
    printf("%s", mode & 0x04 ? "512px," : "256px,");
    printf("%s", mode & 0x08 ? "auto gain," : "no auto gane,");
    printf("%s", mode & 0x10 ? "L-band," : "no L-band,");
    printf("%s", mode & 0x20 ? "C-band," : "no C-band,");
    // The top two bits give 0 to 3, which always fits the four texts, and the text closes the
    // bracket and the line. A mode of 0x45 prints continuous, 512px and, from index 1, "reserved".
    printf("%s", pins[mode >> 6]);
}

void osa_print_proc(uint8_t proc)
{
    static const char *const texts[] = {"pixel values in volts", "pixel values in dBm",  "pixel wavelengths",
                                        "calculate OSNR",        "calculate channel power only",
                                        "calculate broadband power"};
    printf("         ucProcType: %x (", proc);
    bool any = false;
    for (unsigned bit = 0; bit < sizeof texts / sizeof texts[0]; bit++) {
        if (!(proc & (1u << bit)))
            continue;
        // Bit 0 prints without a separator, a later bit that comes first gets a space, and any
        // further one a comma: 0x05 gives "pixel values in volts,pixel wavelengths". Bits 6 and 7
        // show only in the hexadecimal value.
        if (bit > 0)
            printf("%c", any ? ',' : ' ');
        printf("%s", texts[bit]);
        any = true;
    }
    printf(")\n");
}

int osa_sysinfo_cmd(int, char **)
{
    osa_window window;
    osa_record m;
    if (osa_pem_on(&m) != 0)
        return 0;
    uint8_t si[OSA_SYSINFO_SIZE];
    if (osa_read_system_info(&m, si) != 0)
        return 0;
    uint16_t itu = get_le16(si + SI_FIRST_ITU);
    printf("System Info:\n");
    printf("      ucBuildDate: %x\n", si[0]);
    printf("     ucBuildMonth: %x\n", si[1]);
    printf("  ucMinorRevision: %x\n", si[2]);
    printf("  ucMajorRevision: %x\n", si[3]);
    // The field holds hundredths above 1000: 0xD6E4 is 55012 and prints as 1550.12.
    printf("       usFirstITU: %x (%.2f)\n", itu, 1000.0 + itu / 100.0);
    printf(" ucChannelSpacing: %x\n", si[6]);
    printf("   ucChannelCount: %x\n", si[7]);
    printf("     usFirstPixel: %x\n", get_le16(si + SI_FIRST_PIXEL));
    printf("     usPixelCount: %x\n", get_le16(si + SI_PIXEL_COUNT));
    printf("   ucLowThreshold: %x\n", si[12]);
    printf("  ucHighThreshold: %x\n", si[13]);
    printf("\nDevice Mode:\n");
    osa_print_mode(si[SI_MODE]);
    printf("\nPost Processing:\n");
    osa_print_proc(si[SI_PROC]);
    printf("     ucAverageCount: %x\n", si[21]);
    printf("        ucThreshold: %x\n", si[22]);
    printf(" ucOSNRAverageCount: %x\n", si[23]);
    // The offsets are signed bytes.
    printf("  cWavelengthOffset: %x\n", static_cast<unsigned>(static_cast<int8_t>(si[24])));
    // The sign is extended before printing, so a byte of 0xFE, which is -2, shows as fffffffe.
    printf("       cPowerOffset: %x\n", static_cast<unsigned>(static_cast<int8_t>(si[25])));
    printf("        cOSNROffset: %x\n", static_cast<unsigned>(static_cast<int8_t>(si[26])));
    printf("   ucChannelSpacing: %x\n", si[27]);
    printf("\nExposure:\n");
    printf("  ucDeadTime: %x %x %x %x\n", si[28], si[29], si[30], si[31]);
    printf("  ucExposure: %x %x %x %x\n", si[32], si[33], si[34], si[35]);
    return osa_pem_off();
}

int osa_ex_cmd(int argc, char **argv)
{
    if (argc != 3) {
        printf("usage: osa-ex <raw dead-time> <raw exposure-time>\n");
        printf("All values in hex\n");
        return -1;
    }
    uint32_t dead = 0, exposure = 0;
    if (!osa_number(argv[1], UINT32_MAX, &dead) || !osa_number(argv[2], UINT32_MAX, &exposure)) {
        printf("usage: osa-ex <raw dead-time> <raw exposure-time>\n");
        printf("All values in hex\n");
        return -1;
    }
    uint8_t param[2 * OSA_WORD_BYTES];
    // The two values form one 8-byte parameter, dead time first. Least significant byte first,
    // 0x12345678 is sent as 78 56 34 12.
    put_le(param, OSA_WORD_BYTES, dead);
    put_le(param + OSA_WORD_BYTES, OSA_WORD_BYTES, exposure);
    osa_window window;
    osa_record m;
    if (osa_pem_on(&m) != 0)
        return 0;
    if (osa_command(&m, OSA_CMD_EXPOSURE, param, sizeof param, nullptr, 0) != 0)
        return 0;
    return osa_pem_off();
}

int osa_error_cmd(int, char **)
{
    osa_window window;
    osa_record m;
    if (osa_pem_on(&m) != 0)
        return 0;
    uint8_t buf[OSA_ERROR_READ];
    if (osa_read_dpram(&m, buf, OSA_WORD_ERROR, sizeof buf) != 0)
        return 0;
    uint32_t error = get_be32(buf);
    printf("Error (%x): ", error);
    // Two bits give an upgrade error code of 1 to 3. An error of 0x50 prints code 2 from 0x40 and
    // the acquisition text from 0x10; bits without a text show only in the number above.
    if (error & 0x60)
        printf("Firmware upgrade error: %x ", (error & 0x60) >> 5);
    if (error & 0x10)
        printf("Acquisition Error!");
    if (error == 0)
        printf("no news is good news, I always say!");
    printf("\n");
    hexdump(nullptr, "Channel Detect", 0, buf + OSA_WORD_BYTES, OSA_CHANNEL_DETECT);
    return osa_pem_off();
}

// One mailbox command with a 32-bit parameter.
int osa_command_u32(osa_record *m, uint8_t cmd, uint32_t value)
{
    uint8_t param[OSA_WORD_BYTES];
    // Goes through put_le and not put_be32 because this is a mailbox parameter, not a DPRAM word.
    put_le(param, OSA_WORD_BYTES, value);
    return osa_command(m, cmd, param, sizeof param, nullptr, 0);
}

int osa_setres_cmd(int argc, char **argv)
{
    // A missing argument sends resolution 0, the same value the stress test uses.
    uint32_t value = 0;
    if (argc > 2 || (argc > 1 && !osa_number(argv[1], UINT32_MAX, &value))) {
        printf("Usage: osa-setres [resolution]\n");
        return 0;
    }
    osa_window window;
    osa_record m;
    if (osa_pem_on(&m) != 0)
        return 0;
    if (osa_command_u32(&m, OSA_CMD_RESOLUTION, value) != 0)
        return 0;
    return osa_pem_off();
}

// Asks the processor for a sensor packet by a mailbox command and decodes it from the reply, on
// screen or into a file. The file is created first, so it exists, empty, even when the module does
// not answer.
int osa_sensor_cmd(int argc, char **argv)
{
    FILE *out = stdout;
    if (argc > 1 && !(out = osa_create(argv[1])))
        return 0;
    osa_window window;
    osa_record m;
    auto reply = osa_buffer(OSA_WORK_SIZE);
    if (reply && osa_pem_on(&m) == 0 &&
        osa_command(&m, OSA_CMD_SENSOR, nullptr, 0, reply.get(), OSA_WORK_SIZE) == 0) {
        osa_print_sensor(out, reply.get() + OSA_SENSOR_AT);
        osa_pem_off();
    }
    if (out != stdout)
        fclose(out);
    return 0;
}

int osa_sensordata_cmd(int, char **)
{
    osa_window window;
    osa_record m;
    if (osa_pem_on(&m) != 0)
        return 0;
    // Reads the packet that already lies in the DPRAM without running a command, so it shows what
    // was last left there.
    uint8_t packet[OSA_SENSOR_SIZE];
    if (osa_read_dpram(&m, packet, OSA_WORD_SENSOR, sizeof packet) != 0)
        return 0;
    osa_print_sensor(stdout, packet);
    return osa_pem_off();
}

int osa_reset_cmd(int, char **)
{
    // Runs the engine's initialisation without switching the PEM on and without an osa_window. The
    // result of osa_init is not looked at here.
    osa_record m;
    osa_record_for(&m, "osa");
    osa_init(&m);
    return 0;
}

int osa_fill_pem_cmd(int argc, char **argv)
{
    if (argc != 2) {
        printf("Usage: osa-fill-pem byte\n");
        return 0;
    }
    uint32_t byte = 0;
    if (!osa_number(argv[1], 0xFF, &byte)) {
        printf("Usage: osa-fill-pem byte\n");
        return 0;
    }
    osa_window window;
    osa_record m;
    if (osa_pem_on(&m) != 0)
        return 0;
    auto buf = osa_buffer(OSA_PEM_SIZE);
    if (!buf)
        return 0;
    memset(buf.get(), static_cast<uint8_t>(byte), OSA_PEM_SIZE);
    if (osa_write_pem(&m, buf.get(), OSA_PEM_SIZE) != 0)
        return 0;
    return osa_pem_off();
}

int osa_dump_pem_cmd(int, char **)
{
    osa_window window;
    osa_record m;
    if (osa_pem_on(&m) != 0)
        return 0;
    auto buf = osa_buffer(OSA_PEM_SIZE);
    if (!buf || osa_read_pem(&m, buf.get(), OSA_PEM_SIZE) != 0)
        return 0;
    // The bytes are in memory by now, so the PEM is closed before the slower printing.
    osa_pem_off();
    hexdump(nullptr, "PEM", 0, buf.get(), OSA_PEM_SIZE);
    return 0;
}

int osa_fill_dpram_cmd(int argc, char **argv)
{
    uint32_t value = 0;
    if (argc > 2 || (argc > 1 && !osa_number(argv[1], 0xFF, &value))) {
        printf("Usage: osa-fill-dpram [byte]\n");
        return 0;
    }
    auto byte = static_cast<uint8_t>(value);
    osa_window window;
    osa_record m;
    if (osa_pem_on(&m) != 0)
        return 0;
    uint8_t buf[OSA_FILL_BYTES];
    for (uint32_t word : OSA_FILL_WORDS) {
        // Filled anew for each block, because the write before it was given the buffer as
        // writable.
        memset(buf, byte, sizeof buf);
        if (osa_write_dpram(&m, buf, word, sizeof buf) != 0)
            return 0;
    }
    return osa_pem_off();
}

// ---- the stress test ---------------------------------------------------------------------

struct osa_wait_ctx {
    int32_t reg;
    uint8_t mask;
    // Lets osa_wait_clear tell a register that could not be read from one whose bits cleared,
    // since both end the wait.
    bool failed;
};

// Ready once the register's bits under mask are clear (or it cannot be read).
int osa_bits_clear(void *ctx)
{
    auto *w = static_cast<osa_wait_ctx *>(ctx);
    uint8_t v = 0;
    if (osa_reg(false, w->reg, &v) != 0) {
        w->failed = true;
        // Reports ready on a failed read, so that the wait ends at once instead of running to its
        // limit; the failed flag carries the real outcome.
        return 1;
    }
    return (v & w->mask) ? 0 : 1;
}

int osa_wait_clear(int32_t reg, uint8_t mask)
{
    osa_wait_ctx w = {reg, mask, false};
    int r = rigsh_wait("osa", osa_devid, OSA_WAIT_MS, 0, OSA_POLL_US, osa_bits_clear, &w);
    // Both ways to fail, a negative answer from the wait and an unreadable register, become -1.
    return r < 0 || w.failed ? -1 : 0;
}

// Resets the module through its registers. The order matters: the reset must have finished before
// the busy bit is worth waiting for, and the status flags are written last, once the module is
// idle. The record is unused but keeps the signature that osa_ops needs.
int osa_op_reset(osa_record *)
{
    if (osa_reg_write(OSA_REG_RESET, OSA_RESET) != 0 || osa_wait_clear(OSA_REG_RESET, OSA_RESET_RUNNING) != 0 ||
        osa_wait_clear(OSA_REG_STATUS, OSA_ST_BUSY) != 0)
        return -1;
    return osa_reg_write(OSA_REG_STATUS, OSA_ST_CLEAR);
}

int osa_op_init(osa_record *m)
{
    // The reply is fetched and thrown away: the test wants the whole exchange to happen, not its
    // contents.
    auto reply = osa_buffer(OSA_WORK_SIZE);
    return reply ? osa_command(m, OSA_CMD_INIT, nullptr, 0, reply.get(), OSA_WORK_SIZE) : -1;
}

int osa_op_sensor(osa_record *m)
{
    auto reply = osa_buffer(OSA_WORK_SIZE);
    return reply ? osa_command(m, OSA_CMD_SENSOR, nullptr, 0, reply.get(), OSA_WORK_SIZE) : -1;
}

int osa_op_resolution(osa_record *m)
{
    return osa_command_u32(m, OSA_CMD_RESOLUTION, 0);
}

// Counts for one kind of operation. failures goes up once per run with any fault, while watchdog,
// handshake, dpram and op count each check separately, so one run that fails two checks adds 1 to
// failures and 1 to each of those two.
struct osa_op {
    int tries;
    int failures;
    int watchdog;
    int handshake;
    int dpram;
    int op;
    int (*run)(osa_record *m);
    const char *name;
};

// Not constant, because the counts live in the table itself; they are zeroed at the start of each
// test.
osa_op osa_ops[] = {
    {0, 0, 0, 0, 0, 0, osa_op_reset, "r"},
    {0, 0, 0, 0, 0, 0, osa_op_init, "i"},
    {0, 0, 0, 0, 0, 0, osa_op_sensor, "g"},
    {0, 0, 0, 0, 0, 0, osa_op_resolution, "s"},
};
constexpr int OSA_OPS = static_cast<int>(sizeof osa_ops / sizeof osa_ops[0]);

// The boot watchdog flags: 0 clear, -1 raised (written back) or unreadable.
int osa_check_watchdog(void)
{
    uint8_t st = 0;
    if (osa_reg(false, OSA_REG_STATUS, &st) != 0)
        return -1;
    uint8_t raised = st & OSA_ST_BOOT_WATCHDOG;
    if (!raised)
        return 0;
    // Writing the raised bits back keeps them from being blamed on the next operation. With status
    // 0x15 the busy bit is left out and 0x14 is written; the result is -1 even when that write
    // works.
    osa_reg_write(OSA_REG_STATUS, raised);
    return -1;
}

// The boot handshake word: 0 when it is 0.
int osa_check_handshake(osa_record *m)
{
    uint8_t b[OSA_WORD_BYTES];
    if (osa_read_dpram(m, b, OSA_WORD_HANDSHAKE, sizeof b) != 0 || get_be32(b) != 0)
        return -1;
    return 0;
}

// The sanity words at the DPRAM's start.
int osa_check_sanity(osa_record *m)
{
    uint8_t b[OSA_SANITY_BYTES];
    if (osa_read_dpram(m, b, 0, sizeof b) != 0)
        return -1;
    // Read least significant byte first, unlike a DPRAM word elsewhere: the buffer must hold EF BE
    // AD DE twice and then eight zero bytes.
    bool ok = get_le32(b) == OSA_SANITY && get_le32(b + 4) == OSA_SANITY && get_le32(b + 8) == 0 &&
              get_le32(b + 12) == 0;
    return ok ? 0 : -1;
}

int osa_test_delay_cmd(int argc, char **)
{
    if (argc != 1) {
        printf("Usage: osa-test-delay\n");
        return 0;
    }
    osa_window window;
    osa_record m;
    // The test starts only from a freshly initialised module with no flag raised and a zero
    // handshake word, so that later faults can be put down to the operations it runs.
    if (osa_pem_on(&m) != 0 || osa_init(&m) != 0)
        return 0;
    if (osa_check_watchdog() != 0) {
        printf("failed boot watchdog\n");
        return 0;
    }
    if (osa_check_handshake(&m) != 0) {
        printf("failed boot handshake\n");
        return 0;
    }
    for (osa_op &op : osa_ops)
        op.tries = op.failures = op.watchdog = op.handshake = op.dpram = op.op = 0;
    // Begun after the last early return, and the loop has no return of its own, so the matching
    // end below is always reached. A return added in between would have to end it too.
    rigsh_stop_begin();
    while (!rigsh_stopped()) {
        osa_op &op = osa_ops[rand() % OSA_OPS];
        op.tries++;
        bool failed = false;
        // A failed operation does not skip the checks after it, so one run can show which of them
        // fail together. A stop takes effect only after the current round has been printed.
        if (op.run(&m) != 0) {
            op.op++;
            failed = true;
        }
        if (osa_check_watchdog() != 0) {
            op.watchdog++;
            failed = true;
        }
        if (osa_check_handshake(&m) != 0) {
            op.handshake++;
            failed = true;
        }
        if (osa_check_sanity(&m) != 0) {
            op.dpram++;
            failed = true;
        }
        if (failed)
            op.failures++;
        int failures = 0, tries = 0;
        for (const osa_op &o : osa_ops) {
            // In each bracket the first letter names the operation and the later r is the DPRAM
            // count: "[r 2/10 w1 h0 r1 o0]" means 2 failed runs of 10, one by watchdog and one by
            // sanity words.
            printf("[%s %d/%d w%d h%d r%d o%d] ", o.name, o.failures, o.tries, o.watchdog, o.handshake, o.dpram,
                   o.op);
            failures += o.failures;
            tries += o.tries;
        }
        printf("tot: %d/%d\n", failures, tries);
        fflush(stdout);
    }
    rigsh_stop_end();
    return osa_pem_off();
}

const rigsh_cmd osa_cmds[] = {
    {"osa-fun", osa_fun_cmd},
    {"osa-wavelength", osa_wavelength_cmd},
    {"osa-set", osa_set_cmd},
    {"osa-read", osa_read_cmd},
    {"osa-write", osa_write_cmd},
    {"osa-test-delay", osa_test_delay_cmd},
    {"osa-init", osa_init_cmd},
    {"osa-sysinfo", osa_sysinfo_cmd},
    {"osa-ex", osa_ex_cmd},
    {"osa-error", osa_error_cmd},
    {"osa-setres", osa_setres_cmd},
    {"osa-sensor", osa_sensor_cmd},
    {"osa-reset", osa_reset_cmd},
    {"osa-fill-pem", osa_fill_pem_cmd},
    {"osa-dump-pem", osa_dump_pem_cmd},
    {"osa-sensordata", osa_sensordata_cmd},
    {"osa-fill-dpram", osa_fill_dpram_cmd},
};

}  // namespace

void rigsh_add_osa_cmds(void)
{
    // Makes the table's commands known to the shell; the size follows the table, so a row is all a
    // new command needs here.
    rigsh_register(osa_cmds, static_cast<int>(sizeof osa_cmds / sizeof osa_cmds[0]));
}
