// The xfl-* commands: a bench operator's view of a module's loader FPGA and
// its flash (see xfl.h), built on the access layer of xfl-access.h.  Every
// command builds its own xfl_slot from the decimal slot and runs through
// xfl_command, so that an abandoned command ends at once with 0.
#include "rigsh/xfl.h"

#include "rigsh/rigsh.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each limit bounds a polling loop on clock_monotonic_ms. Only the takeover limit ends xfl_reload
// as a failed load on its own; passing RELOAD_IDLE_MS just prints a notice and the new reload
// starts anyway.
constexpr int RELOAD_IDLE_MS = 1000;       // an earlier reload still running
constexpr int RELOAD_LIMIT_MS = 20000;     // the loader reloading the main FPGA
constexpr int TAKEOVER_LIMIT_MS = 9000;    // the main FPGA answering after the reload
// Full register reads that xfl_read_all attempts before it abandons the command.
constexpr int RELOAD_READ_TRIES = 5;
constexpr int RELOAD_STABLE_ROUNDS = 2;    // rounds with the reload bit clear
// These bounds apply to xfl-write-file alone. xfl_prog takes its start sector from other_zone and
// does not consult them.
constexpr int FILE_FIRST_SECTOR = 2, FILE_LAST_SECTOR = 16;
// The suite hands this count to each test, and each reads it in its own way: test_flash counts
// full trips round the flash, the random, hang and erase tests count rounds, and the address test
// ignores it.
constexpr int TEST_LOOPS = 2;
constexpr int RANDOM_REG_WRITES = 1000;
constexpr unsigned RANDOM_SEED = 34;
constexpr int HANG_ATTEMPTS = 5;
constexpr int HANG_RECOVERY_ROUNDS = 256;
constexpr unsigned HANG_RECOVERY_PAUSE_MS = 1;
constexpr uint8_t HANG_RECOVER_A = 3, HANG_RECOVER_B = 7;
constexpr int INCREMENT_LAST_SECTOR = 8;   // the address test ends here
constexpr uint8_t LEAVE_LOADER = 0x04;     // register 197
constexpr uint8_t CTRL_PEM = 0x01;         // register 0
// Four characters, and both users index it modulo 4, so the terminating zero is not printed.
constexpr const char SPINNER[] = "|/-\\";

// ---- arguments ------------------------------------------------------------------------

// The argument count in [min, max], else the usage text.
bool xfl_args(int argc, int min, int max, const char *usage)
{
    // argc counts the command name too, so a command with one argument passes 2 for both limits.
    // The command answers 0 after the usage text, the same as after a success.
    if (argc >= min && argc <= max)
        return true;
    printf("%s\n", usage);
    return false;
}

// A number 0-INT_MAX: decimal, or with hex_ok also hexadecimal after "0x".
bool xfl_number(const char *text, bool hex_ok, int *out)
{
    // Only hex_ok lets "0x" change the base: with it "0x10" gives 16, while without it the text is
    // read in base 10 from its first character.
    int base = 10;
    const char *p = text;
    if (hex_ok && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // A digit must come first, so a sign, a leading blank, an empty text and a bare "0x" are
    // refused here rather than left to str_to_number.
    if (!isxdigit(static_cast<unsigned char>(*p)) || (base == 10 && !isdigit(static_cast<unsigned char>(*p)))) {
        printf("bad number: %s\n", text);
        return false;
    }
    int64_t v = 0;
    // The upper limit keeps the cast to int below from losing bits. The caller's variable is
    // written only after success, so its default survives a bad number.
    if (str_to_number(p, base, 0, INT_MAX, &v) != 0) {
        printf("bad number: %s\n", text);
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// A flag argument: "1" or "0".
bool xfl_flag(const char *text, int *out)
{
    // The whole word is compared, so "10" or "01" fails even though only the first character is
    // used afterwards. Nothing is printed here; the callers print their usage text.
    if (strcmp(text, "1") != 0 && strcmp(text, "0") != 0)
        return false;
    *out = text[0] - '0';
    return true;
}

// The slot's context: 0, or -1 after "invalid slot number!".
int xfl_slot_arg(const char *text, xfl_slot *s)
{
    // Text that is not purely digits is turned into slot -1, so that xfl_slot_init prints the one
    // refusal for every kind of bad slot. The limit of nine digits keeps atoi in range: 999999999
    // still fits an int.
    size_t digits = strspn(text, "0123456789");
    if (digits == 0 || digits != strlen(text) || digits > 9)
        return xfl_slot_init(s, -1);
    return xfl_slot_init(s, atoi(text));
}

// Runs body(s) on the slot of the text as one command.
template <class Body>
int xfl_on_slot(const char *slot_text, Body &&body)
{
    // The context is new for each command, so its geometry is -1 until the body calls
    // detect_flash, and it ends with this call: a body must not keep the pointer. A refused slot
    // answers 0, as an abandoned command does.
    xfl_slot s;
    if (xfl_slot_arg(slot_text, &s) != 0)
        return 0;
    return xfl_command([&] { return body(&s); });
}

// Bytes from an address to the end of the flash (after detect_flash).
int64_t xfl_room(const xfl_slot *s, const flash_region *r)
{
    // Worked in 64 bits because sector count times sector size can exceed an int. With 32 sectors
    // of 65536 bytes the device is 2097152 bytes; sector 2, page 1, byte 0 is at 131328, which
    // leaves 1965824. An address past the end gives a negative room, which no length fits.
    int64_t device = static_cast<int64_t>(s->max_sectors) * s->sector_size;
    int64_t at = static_cast<int64_t>(r->sector) * s->sector_size + r->page * XFL_PAGE + r->byte;
    return device - at;
}

// Sectors first..first+count-1 all on the detected flash, else the refusal:
// the module may have changed since the shell read its words.
bool xfl_sectors_fit(const xfl_slot *s, int first, int count)
{
    // With 32 sectors, first 30 and count 2 pass because 30 + 2 is 32; count 3 is refused and
    // reported as sectors 30-32. The callers cap their numbers at 255 and 256 beforehand, so the
    // sum cannot overflow.
    if (first >= 0 && count >= 1 && first + count <= s->max_sectors)
        return true;
    printf("sectors %d-%d are not on the flash (%d sectors)\n", first, first + count - 1, s->max_sectors);
    return false;
}

// A length of 1 byte up to the end of the flash from the region's address.
bool xfl_length_fits(const xfl_slot *s, const flash_region *r, int len)
{
    // A length equal to the room is accepted, as the last byte then lands on the last byte of the
    // flash. Only the upper end is tested here; xfl_read turns away a zero length itself.
    if (len <= xfl_room(s, r))
        return true;
    printf("%d bytes from #%d.0x%02x%02x run past the end of the flash\n", len, r->sector, r->page, r->byte);
    return false;
}

// Runs body with the slot's loader window on and puts the window back as it
// was on every way out, an abandon too: a window left on makes every other
// slot's window transfer collide.
template <class Body>
int xfl_in_window(xfl_slot *s, Body &&body)
{
    // old takes the state found on entry, so a window that xfl-enable had left on stays on
    // afterwards. An abandon raised by the enabling call itself passes straight out, since it
    // happens before the try.
    int old = 0;
    set_pem_enable(s, 1, &old);
    int rc = 0;
    try {
        rc = body();
    } catch (const xfl_abandoned &) {
        // The window has to be put back before the rethrow, because xfl_command, which catches the
        // abandon next, knows nothing of the window.
        set_pem_enable(s, old, nullptr);
        throw;
    }
    set_pem_enable(s, old, nullptr);
    return rc;
}

// A file that can become an image (readable, regular, 1 byte up to what the
// control area can size): checked before the module is asked anything.
bool xfl_image_file(const char *path)
{
    // Only the path is examined here. write_file opens the file later and tests its size again on
    // the open descriptor, since the file can change in between.
    struct stat st;
    if (stat(path, &st) != 0 || access(path, R_OK) != 0) {
        perror("open");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        printf("%s: not a regular file\n", path);
        return false;
    }
    if (st.st_size < 1) {
        printf("sorry, can't write zero bytes to flash!\n");
        return false;
    }
    // The control area holds sizes in 24 bits: 16777215 bytes pass and 16777216 are refused.
    if (st.st_size > FC_MAX_SIZE) {
        printf("size %lld is too big! expect less then %d\n", static_cast<long long>(st.st_size), FC_MAX_SIZE);
        return false;
    }
    return true;
}

// ---- time -----------------------------------------------------------------------------

// The elapsed time as the commands print it.
struct xfl_timer {
    // Timing starts when the object is constructed, so where a command declares its timer decides
    // what is measured: placed after detect_flash, it leaves the detection out.
    timespec start{};
    char text[32] = "";

    xfl_timer() { clock_monotonic(&start); }
    const char *took(void)
    {
        timespec now{};
        clock_monotonic(&now);
        // The two differences are added with their signs, so no borrow is needed. From 1.9 s to
        // 3.1 s the seconds give 2000000000 and the nanoseconds -800000000, together 1200000000
        // ns.
        long double ns = static_cast<long double>(now.tv_sec - start.tv_sec) * 1e9L +
                         static_cast<long double>(now.tv_nsec - start.tv_nsec);
        // how_long is given the object's own buffer, so print the result while the timer exists
        // and before the next call of took().
        return how_long(ns, text, sizeof text);
    }
};

// Takes a start from clock_monotonic_ms, so setting the system's time of day does not disturb it.
double xfl_seconds_since(int64_t start_ms)
{
    return static_cast<double>(clock_monotonic_ms() - start_ms) / 1000.0;
}

// ---- the commands -----------------------------------------------------------------------

int xfl_detect(int argc, char **argv)
{
    if (!xfl_args(argc, 2, 2, "xfl-detect <slot>"))
        return 0;
    return xfl_on_slot(argv[1], [](xfl_slot *s) { return detect_loader(s); });
}

// Sets the loader window on or off and leaves it that way when the command ends, where the other
// commands restore it through xfl_in_window.
int xfl_enable(int argc, char **argv)
{
    const char *usage = "xfl-enable <slot> <1|0>";
    int on = 0;
    if (!xfl_args(argc, 3, 3, usage))
        return 0;
    if (!xfl_flag(argv[2], &on)) {
        printf("%s\n", usage);
        return 0;
    }
    return xfl_on_slot(argv[1], [&](xfl_slot *s) {
        // The null pointer means that the earlier state is not asked for, as nothing here will
        // restore it.
        set_pem_enable(s, on, nullptr);
        return 0;
    });
}

// Chip erase, once per region: the loader takes the region from register 202 = 0.
int xfl_erase_chip(xfl_slot *s)
{
    for (int i = 0; i < s->num_regions; i++) {
        // The previous command must be over before the sector register and the write protection
        // are touched. Protection is lifted inside the loop, before each erase command, and a bad
        // status stops the remaining regions.
        wait_cmd_done(s, nullptr);
        set_reg(s, XFL_REG_SECTOR, 0);
        set_write_protect(s, 0);
        send_cmd(s, XFL_CMD_ERASE_CHIP);
        get_reg(s, XFL_REG_CMD_STATUS);
        wait_cmd_done(s, strify_cmd(XFL_CMD_ERASE_CHIP));
        if (check_status(s, 0, 0) != 0)
            return -1;
    }
    return 0;
}

int xfl_erase(int argc, char **argv)
{
    const char *usage = "xfl-erase <slot> all\nxfl-erase <slot> <sector>\nxfl-erase <slot> <sector> <nsectors>";
    if (!xfl_args(argc, 3, 4, usage))
        return 0;
    // The word counts as "all" only when it is the last argument. "xfl-erase 0 all 3" goes on to
    // the number parser and is refused as a bad number.
    bool all = argc == 3 && argv[2][0] == 'a';
    // A count of 1 stands for the form without a count, so one range check serves both. Sectors
    // run to 255 but counts to 256, because sectors 0-255 are 256 sectors.
    int first = 0, count = 1;
    if (!all && (!xfl_number(argv[2], true, &first) || (argc == 4 && !xfl_number(argv[3], true, &count))))
        return 0;
    // The loader's sector register is one byte.
    if (first > 0xFF || count > 0x100) {
        printf("%s\n", usage);
        return 0;
    }
    return xfl_on_slot(argv[1], [&](xfl_slot *s) {
        // The range check reads max_sectors, which is -1 before this call, so detection comes
        // first.
        detect_flash(s, 0);
        if (!all && !xfl_sectors_fit(s, first, count))
            return 0;
        xfl_timer t;
        if (all)
            xfl_erase_chip(s);
        else if (argc == 4)
            erase_sector_range(s, first, count);
        else
            erase_sector(s, first);
        printf("erase took %s\n", t.took());
        return 0;
    });
}

// Sets or clears the write protection with the sector register holding the named sector, or 0 when
// none is given. The sector is read as decimal only, unlike the numbers of xfl-erase.
int xfl_protect(int argc, char **argv)
{
    const char *usage = "xfl-protect <slot> <1|0> [sector]";
    int on = 0, sector = 0;
    if (!xfl_args(argc, 3, 4, usage))
        return 0;
    if (!xfl_flag(argv[2], &on)) {
        printf("%s\n", usage);
        return 0;
    }
    if (argc == 4 && (!xfl_number(argv[3], false, &sector) || sector > 0xFF)) {
        printf("%s\n", usage);
        return 0;
    }
    return xfl_on_slot(argv[1], [&](xfl_slot *s) {
        // The geometry is needed only to check a sector the operator named, so the short form
        // skips the detection.
        if (argc == 4) {
            detect_flash(s, 0);
            if (!xfl_sectors_fit(s, sector, 1))
                return 0;
        }
        // An earlier command has to finish first, and the sector register must hold its value
        // before set_write_protect runs.
        wait_cmd_done(s, nullptr);
        set_reg(s, XFL_REG_SECTOR, static_cast<uint8_t>(sector));
        set_write_protect(s, on);
        return check_status(s, 0, 0) == 0 ? 0 : -1;
    });
}

// Writes an image into the code zone that is not in use and only then points the control area at
// it. The order matters: until write_control_area runs, the control area in the flash still names
// the earlier zone, so a failed write leaves that choice as it was.
int xfl_prog(int argc, char **argv)
{
    if (!xfl_args(argc, 3, 3, "xfl-prog <slot> <file>"))
        return 0;
    const char *path = argv[2];
    if (!xfl_image_file(path))
        return 0;
    return xfl_on_slot(argv[1], [&](xfl_slot *s) {
        // other_zone and write_file work from the detected geometry, so this must come before
        // both.
        detect_flash(s, 0);
        return xfl_in_window(s, [&] {
            fc_control_area area;
            if (read_control_area(s, &area) != 0) {
                // Without a readable control area the buffer has no defined content, so the four
                // bytes before the sizes (primary, secondary, flash type and FPGA type) are set to
                // 0xFF. set_sizes then fills in sizes from the file.
                std::fill(area.begin(), area.begin() + FC_REAL_SIZE, 0xFF);
                if (set_sizes(&area, path) != 0) {
                    printf("unable to init control area?\n");
                    return 0;
                }
            } else {
                set_sizes(&area, path);
            }
            // A primary of 0xFF means that no zone is set. Otherwise the primary becomes the
            // secondary, and other_zone then avoids it. With code sectors 2 and 17 and primary 2,
            // the secondary becomes 2 and the target, which is the new primary, 17. So the image
            // loaded until now stays as the second choice.
            if (area[FC_PRIMARY] < 0xFF)
                area[FC_SECONDARY] = area[FC_PRIMARY];
            int target = other_zone(s, &area);
            if (target < 0)
                return 0;
            printf("starting sector is %d\n", target);
            // write_file answers nonzero when the file cannot be used and abandons when the flash
            // write fails. Both ways skip the control area.
            if (write_file(s, target, path) == 0)
                write_control_area(s, &area);
            return 0;
        });
    });
}

// Reads len bytes from an address and either stores them in a file or prints them as a hex dump.
// The address and length are parsed before the slot is touched, but their fit can be judged only
// after the detection.
int xfl_read(int argc, char **argv)
{
    if (!xfl_args(argc, 4, 5, "xfl-read <slot> <start> <len> [file]"))
        return 0;
    flash_region r;
    int len = 0;
    if (parse_flash_address(argv[2], &r) != 0 || !xfl_number(argv[3], true, &len))
        return 0;
    if (len == 0) {
        printf("uhm, len > 0 please!\n");
        return 0;
    }
    const char *path = argc == 5 ? argv[4] : nullptr;
    return xfl_on_slot(argv[1], [&](xfl_slot *s) {
        detect_flash(s, 0);
        // The length is checked before the buffer is allocated, so a huge len costs no memory: it
        // can be no larger than the flash.
        if (!xfl_length_fits(s, &r, len) || alloc_data(&r, len) != 0)
            return 0;
        return xfl_in_window(s, [&] {
            xfl_timer t;
            if (pem_read(s, &r) != 0) {
                printf("\nread failed!\n");
                free_data(&r);
                return 0;
            }
            if (path) {
                // The operator's own path, as a shell redirection would take it.
                int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                if (fd < 0) {
                    perror("open");
                } else {
                    // A short write counts as a failure, hence the comparison with len instead of
                    // a test for -1.
                    if (ftruncate(fd, len) != 0)
                        perror("truncate");
                    else if (write(fd, r.data.data(), static_cast<size_t>(len)) != len)
                        perror("write");
                    close(fd);
                }
            } else {
                // The label packs the address as sector, page and byte: sector 2, page 0x10, byte
                // 0x04 becomes 0x021004. It equals the linear offset only where a sector is 65536
                // bytes.
                uint32_t at = static_cast<uint32_t>(r.sector) << 16 | static_cast<uint32_t>(r.page) << 8 | r.byte;
                hexdump(nullptr, "read", at, r.data.data(), len);
            }
            free_data(&r);
            // The time printed includes writing the file or printing the dump, not just the flash
            // read.
            printf("read took %s\n", t.took());
            return 0;
        });
    });
}

int xfl_read_ctrl(int argc, char **argv)
{
    if (!xfl_args(argc, 2, 2, "xfl-read-ctrl <slot>"))
        return 0;
    return xfl_on_slot(argv[1], [](xfl_slot *s) {
        detect_flash(s, 0);
        return xfl_in_window(s, [&] {
            fc_control_area area;
            // When the read fails nothing is printed from the buffer, as its content is then not a
            // control area.
            if (read_control_area(s, &area) == 0)
                print_control_area(&area);
            return 0;
        });
    });
}

// Changes the primary or secondary zone byte of an existing control area. Given only a slot, it
// writes back the area it read; given one number, it changes the primary and keeps the secondary.
int xfl_write_ctrl(int argc, char **argv)
{
    const char *usage = "xfl-write-ctrl <slot> [pri [sec]]";
    if (!xfl_args(argc, 2, 4, usage))
        return 0;
    // -1 marks a number that was not given. It cannot clash with input, because xfl_number refuses
    // negative values.
    int start[2] = {-1, -1};
    // argv[2] lands in start[0] and argv[3] in start[1]. Both must fit the single byte they have
    // in the control area.
    for (int i = 2; i < argc; i++)
        if (!xfl_number(argv[i], false, &start[i - 2]) || start[i - 2] > 0xFF) {
            printf("%s\n", usage);
            return 0;
        }
    return xfl_on_slot(argv[1], [&](xfl_slot *s) {
        detect_flash(s, 0);
        // Both sectors are checked before the window opens, so a bad secondary stops the command
        // before the primary is changed either.
        for (int sector : start)
            if (sector >= 0 && !xfl_sectors_fit(s, sector, 1))
                return 0;
        return xfl_in_window(s, [&] {
            fc_control_area area;
            if (read_control_area(s, &area) == 0) {
                if (start[0] >= 0)
                    area[FC_PRIMARY] = static_cast<uint8_t>(start[0]);
                if (start[1] >= 0)
                    area[FC_SECONDARY] = static_cast<uint8_t>(start[1]);
                write_control_area(s, &area);
            } else {
                printf("No valid existing control area\n");
            }
            return 0;
        });
    });
}

// Register 64 reading something else than the loader, within limit_ms: 0 and
// the value, or -1 and the loader's value.  The progress line is labelled.
int xfl_wait_main(xfl_slot *s, const char *label, int limit_ms, uint8_t *id)
{
    // The loop has no pause of its own; each round costs one register read. The clock is tested
    // after the read, so the register is read at least once whatever the limit, and id holds the
    // last value on both outcomes.
    int64_t start = clock_monotonic_ms();
    int rc = -1;
    for (unsigned round = 0;; round++) {
        *id = get_reg(s, XFL_REG_ID);
        if (*id != XFL_LOADER_ID) {
            rc = 0;
            break;
        }
        // The spinner moves on every 16th poll: rounds 0, 16, 32 and 48 show its four characters,
        // and round 64 starts again.
        if (round % 16 == 0) {
            printf("\rwaiting for %s... %c", label, SPINNER[(round / 16) % 4]);
            fflush(stdout);
        }
        if (clock_monotonic_ms() > start + limit_ms)
            break;
    }
    printf("\rwaiting for %s... %s (%0.3fs).\n", label, rc == 0 ? "done" : "timed out!", xfl_seconds_since(start));
    return rc;
}

// The loader's whole register file in one transfer.
void xfl_read_all(xfl_slot *s, uint8_t regs[256])
{
    // The transfer starts at register 0 and takes all 256, so regs[n] is register n. A short
    // transfer counts as a failure and is tried again from the start.
    for (int i = 0; i < RELOAD_READ_TRIES; i++)
        if (i2c_read(s->dev, 0, regs, 256) == 256)
            return;
    xfl_abandon("i2c read from 0x%x failed\n", s->dev);
}

// Sets the reload bit, polls until the reload is over and then waits for the main FPGA to answer.
// Every outcome reported here answers 0, so the printed text is the only sign of success or
// failure.
int xfl_reload_run(xfl_slot *s)
{
    if (!in_loader(s))
        xfl_abandon("not a loader. try \"xfl-switch-to 0 l\" first\n");
    detect_flash(s, 0);
    if (wait_for_reg(s, XFL_REG_STAT_CTRL, XFL_CTRL_RELOAD, 0, RELOAD_IDLE_MS, nullptr) != 0)
        printf("reload timed out waiting for old reload to be done\n");
    // Old status is cleared before the start, so that the errors printed further down belong to
    // this reload.
    clear_status(s);
    // The register is read first so that its other bits are written back along with the reload
    // bit.
    set_reg(s, XFL_REG_STAT_CTRL, static_cast<uint8_t>(get_reg(s, XFL_REG_STAT_CTRL) | XFL_CTRL_RELOAD));
    int64_t start = clock_monotonic_ms();

    uint8_t regs[256];
    int stable = 0;
    // The loop ends in three ways: register 64 stops showing the loader, which leaves stable below
    // 2; two rounds in a row are idle; or the time runs out, which returns.
    for (unsigned round = 0; stable < RELOAD_STABLE_ROUNDS; round++) {
        if (round % 8 == 0) {
            printf("\rwaiting for fpga... %c", SPINNER[(round / 8) % 4]);
            fflush(stdout);
        }
        xfl_read_all(s, regs);
        if (regs[XFL_REG_ID] != XFL_LOADER_ID)
            break;
        // An idle round has both the reload bit and the flash init bit clear, and any busy round
        // starts the count again. The rounds idle, busy, idle, idle give 1, 0, 1, 2 and end the
        // loop.
        if (regs[XFL_REG_STAT_CTRL] & XFL_CTRL_RELOAD)
            stable = 0;
        else if (regs[XFL_REG_FLASH_CTRL] & XFL_FCTRL_INIT)
            stable = 0;
        else
            stable++;
        // This test follows the count, so even a round that completes the stable pair is reported
        // as a timeout once the limit has passed.
        if (clock_monotonic_ms() - start > RELOAD_LIMIT_MS) {
            printf("\rwaiting for fpga... %s (%0.3fs).\n", "timed out!", xfl_seconds_since(start));
            return 0;
        }
    }
    printf("\rwaiting for fpga... %s (%0.3fs).\n", "done", xfl_seconds_since(start));

    // If the loop ended because the main FPGA already answered, this is its id. In the other case
    // xfl_wait_main replaces it before it is printed.
    uint8_t id = regs[XFL_REG_ID];
    if (stable == RELOAD_STABLE_ROUNDS) {
        // The reload is over and the loader still answers.
        if (regs[XFL_REG_STAT_CTRL] & XFL_CTRL_NO_DONE) {
            // These values come from the last full read, so they belong to the same moment as the
            // error bit. Register 207 is printed unconditionally, the others only when nonzero.
            if (regs[XFL_REG_FLASH_CTRL])
                printf("195 flash_ctrl: %02x\n", regs[XFL_REG_FLASH_CTRL]);
            printf("207 ctrl: %02x\n", regs[XFL_REG_STAT_CTRL]);
            if (regs[XFL_REG_ERR1])
                printf("205 err1: %02x\n", regs[XFL_REG_ERR1]);
            if (regs[XFL_REG_ERR2])
                printf("206 err2: %02x\n", regs[XFL_REG_ERR2]);
            printf("load failed: load error!\n");
            return 0;
        }
        if (xfl_wait_main(s, "fpga takeover", TAKEOVER_LIMIT_MS, &id) != 0) {
            check_status(s, 0, 1);
            printf("load failed: takeover timed out - still in loader!\n");
            return 0;
        }
    }
    printf("load successful, in main fpga (id=%02x) now\n", id);
    return 0;
}

int xfl_reload(int argc, char **argv)
{
    if (!xfl_args(argc, 2, 2, "xfl-reload <slot>"))
        return 0;
    return xfl_on_slot(argv[1], xfl_reload_run);
}

int xfl_status(int argc, char **argv)
{
    if (!xfl_args(argc, 2, 2, "xfl-status <slot>"))
        return 0;
    // Both arguments ask for more: the sector checksum is checked and the findings are printed.
    // That printing is the command's result, so the answer of check_status is not passed on.
    return xfl_on_slot(argv[1], [](xfl_slot *s) {
        if (!in_loader(s))
            xfl_abandon("not a loader. try \"xfl-switch-to 0 l\" first\n");
        check_status(s, 1, 1);
        return 0;
    });
}

// Moves a module between its loader and its main FPGA. Only the first letter counts: l means the
// loader and anything else the main FPGA, though the grammar in xfl_cmds offers just l and m
// words.
int xfl_switch_to(int argc, char **argv)
{
    if (!xfl_args(argc, 3, 3, "xfl-switch-to <slot> <loader|main>"))
        return 0;
    bool to_loader = argv[2][0] == 'l';
    return xfl_on_slot(argv[1], [&](xfl_slot *s) {
        if (to_loader) {
            switch_to_loader(s);
        } else if (!in_loader(s)) {
            printf("not in loader!\n");
        } else {
            // The leave bit is added to what the register holds. Success is judged by asking
            // in_loader again, not by the write.
            set_reg(s, XFL_REG_LEAVE, static_cast<uint8_t>(get_reg(s, XFL_REG_LEAVE) | LEAVE_LOADER));
            if (!in_loader(s)) {
                printf("in main fpga now!\n");
                // Clears the window enable bit and the run-loader bit together, once the loader
                // has been left.
                set_reg(s, XFL_REG_CTRL, 0);
            } else {
                printf("failed to switch out of loader\n");
            }
        }
        return 0;
    });
}

// Writes a file at a chosen sector and leaves the control area alone, so the zone to load does not
// change. The sector is tested against the fixed bounds here and against the real flash size in
// write_file.
int xfl_write_file(int argc, char **argv)
{
    if (!xfl_args(argc, 4, 4, "xfl-write-file <slot> <start> <fname>"))
        return 0;
    int start = 0;
    if (!xfl_number(argv[2], false, &start))
        return 0;
    if (start < FILE_FIRST_SECTOR || start > FILE_LAST_SECTOR) {
        printf("sector out of range!\n");
        return 0;
    }
    const char *path = argv[3];
    return xfl_on_slot(argv[1], [&](xfl_slot *s) {
        // write_file measures the room left from the geometry that this call fills in.
        detect_flash(s, 0);
        return xfl_in_window(s, [&] {
            write_file(s, start, path);
            return 0;
        });
    });
}

// xfl-write-increment and xfl-write-random: the pattern from the address.
int xfl_write_pattern(int argc, char **argv, const char *usage, bool random)
{
    if (!xfl_args(argc, 4, 4, usage))
        return 0;
    flash_region r;
    int len = 0;
    if (parse_flash_address(argv[2], &r) != 0 || !xfl_number(argv[3], true, &len))
        return 0;
    return xfl_on_slot(argv[1], [&](xfl_slot *s) {
        detect_flash(s, 0);
        if (!xfl_length_fits(s, &r, len))
            return 0;
        // The pattern is built before the timer starts and the window opens, so neither includes
        // the time to generate it. There is no erase on this path, unlike in write_file.
        if ((random ? alloc_random_data(&r, len) : alloc_increment_data(&r, len)) != 0)
            return 0;
        xfl_timer t;
        xfl_in_window(s, [&] {
            if (write_region(s, &r) != 0)
                printf("write failed\n");
            return 0;
        });
        free_data(&r);
        printf("write took %s\n", t.took());
        return 0;
    });
}

int xfl_write_increment(int argc, char **argv)
{
    return xfl_write_pattern(argc, argv, "xfl-write-increment <slot> <start> <len>", false);
}

int xfl_write_random(int argc, char **argv)
{
    return xfl_write_pattern(argc, argv, "xfl-write-random <slot> <start> <len>", true);
}

// Exchanges the two zone bytes of the control area, so that the second choice becomes the first.
// The images themselves stay where they are.
int xfl_swap(int argc, char **argv)
{
    if (!xfl_args(argc, 2, 2, "xfl-swap <slot>"))
        return 0;
    return xfl_on_slot(argv[1], [](xfl_slot *s) {
        detect_flash(s, 0);
        return xfl_in_window(s, [&] {
            fc_control_area area;
            if (read_control_area(s, &area) == 0)
                std::swap(area[FC_PRIMARY], area[FC_SECONDARY]);
            else
                printf("no valid control area found!\n");
            write_control_area(s, &area);
            return 0;
        });
    });
}

// Runs the table's tests in order, round and round, until the operator stops it or a test
// abandons.
int xfl_test_suite(xfl_slot *s)
{
    // The tests take the sector count and size from the context, where both are -1 at first, so
    // the detection has to come before them.
    detect_loader(s);
    // The suite keeps the window's state itself, because several tests return -1 or abandon
    // without putting it back.
    int old = get_reg(s, XFL_REG_CTRL) & CTRL_PEM;
    rigsh_stop_begin();
    try {
        // After the last test the index wraps to 0. A failed test sets it to -1, which the loop's
        // step also turns into 0. So -1 from a test means start over, while an abandon ends the
        // whole command.
        for (int i = 0; !rigsh_stopped(); i = (i + 1) % xfl_tests_count) {
            printf("running %s\n", xfl_tests[i].name);
            if (xfl_tests[i].run(s, TEST_LOOPS) != 0)
                i = -1;  // the suite starts again
        }
    } catch (const xfl_abandoned &) {
        set_pem_enable(s, old, nullptr);
        throw;
    }
    // Only the operator's stop ends the suite without an error.
    set_pem_enable(s, old, nullptr);
    return 0;
}

// Pairs the stop handling that the suite begins. The end call also runs when the slot was refused
// and the suite never started.
int xfl_test(int argc, char **argv)
{
    if (!xfl_args(argc, 2, 2, "xfl-test <slot>"))
        return 0;
    int rc = xfl_on_slot(argv[1], xfl_test_suite);
    rigsh_stop_end();  // after an abandon too
    return rc;
}

// Slots are decimal; sectors and lengths decimal or 0x hexadecimal, as the
// usage has always read them.  "a..." is all for xfl-erase: any word that
// starts with a.
#define XFL_SLOT "<slot:d0-16>"
// The names after @ must match rows of xfl_bounds. The fixed ranges repeat the checks in the
// handlers, so change both together: d2-16 corresponds to FILE_FIRST_SECTOR and FILE_LAST_SECTOR,
// and 0x7fffffff is the INT_MAX limit of xfl_number.
const rigsh_cmd xfl_cmds[] = {
    {"xfl-detect", xfl_detect, XFL_SLOT},
    {"xfl-enable", xfl_enable, XFL_SLOT " 1,0"},
    {"xfl-erase", xfl_erase,
     XFL_SLOT " a* | " XFL_SLOT " <sector:h0-255@xfl_sector> [<nsectors:h1-256@xfl_count>]"},
    {"xfl-protect", xfl_protect, XFL_SLOT " 1,0 [<sector:d0-255@xfl_sector>]"},
    {"xfl-prog", xfl_prog, XFL_SLOT " <file>"},
    {"xfl-read", xfl_read, XFL_SLOT " <start> <len:h0-0x7fffffff> [<file>]"},
    {"xfl-read-ctrl", xfl_read_ctrl, XFL_SLOT},
    {"xfl-write-ctrl", xfl_write_ctrl, XFL_SLOT " [<pri:d0-255@xfl_sector> [<sec:d0-255@xfl_sector>]]"},
    {"xfl-reload", xfl_reload, XFL_SLOT},
    {"xfl-status", xfl_status, XFL_SLOT},
    {"xfl-switch-to", xfl_switch_to, XFL_SLOT " l*,m*"},
    {"xfl-write-file", xfl_write_file, XFL_SLOT " <start:d2-16> <fname>"},
    {"xfl-write-increment", xfl_write_increment, XFL_SLOT " <start> <len:h0-0x7fffffff>"},
    {"xfl-write-random", xfl_write_random, XFL_SLOT " <start> <len:h0-0x7fffffff>"},
    {"xfl-swap", xfl_swap, XFL_SLOT},
    {"xfl-test", xfl_test, XFL_SLOT},
};
#undef XFL_SLOT

// The sectors of the flash in the slot of word 0.
int xfl_sector_bound(const int64_t *vals, int n, int64_t *lo, int64_t *hi, char *what, size_t room)
{
    // With no word read yet the slot is -1, and the count asked for it decides the refusal. A
    // flash of 32 sectors gives the range 0-31. The text in what explains either the range or the
    // refusal.
    int slot = n > 0 ? static_cast<int>(vals[0]) : -1;
    int sectors = xfl_flash_sectors(slot);
    if (sectors <= 0) {
        snprintf(what, room, "slot %d: no loader flash detected", slot);
        return -1;
    }
    *lo = 0;
    *hi = sectors - 1;
    snprintf(what, room, "the flash detected in slot %d has %d sectors", slot, sectors);
    return 0;
}

// A count of sectors from word 1 to the end of that flash.
int xfl_count_bound(const int64_t *vals, int n, int64_t *lo, int64_t *hi, char *what, size_t room)
{
    // Borrows the sector range and its text, then turns the highest sector into the longest count.
    // With 32 sectors and first sector 30 the bound is 31 + 1 - 30 = 2.
    if (xfl_sector_bound(vals, n, lo, hi, what, room) != 0)
        return -1;
    *lo = 1;
    *hi = *hi + 1 - (n > 1 ? vals[1] : 0);
    return 0;
}

// The names here are what the grammar strings in xfl_cmds refer to after @.
const rigsh_bound_row xfl_bounds[] = {
    {"xfl_sector", xfl_sector_bound},
    {"xfl_count", xfl_count_bound},
};

// ---- the tests --------------------------------------------------------------------------

uint8_t random_byte(void)
{
    return static_cast<uint8_t>(random() & 0xFF);
}

bool at_start_of_flash(const flash_region *r)
{
    // test_flash counts a pass only when this holds, so all three parts of the address have to
    // come back to 0.
    return r->sector == 0 && r->page == 0 && r->byte == 0;
}

// Erases the sectors a region covers; a region past the end of the flash
// goes on from sector 0, as its pages do.
int test_erase(xfl_slot *s, const flash_region *r)
{
    // The offset inside the first sector is part of the total, which is then rounded up to
    // sectors. With 65536-byte sectors, 65536 bytes from page 1 give 65792 and so 2 sectors.
    int64_t total = r->byte + static_cast<int64_t>(r->page) * XFL_PAGE + r->size;
    int64_t sectors = (total + s->sector_size - 1) / s->sector_size;
    if (r->sector + sectors <= s->max_sectors)
        return erase_region(s, r);
    printf("erase region: start sector %d, length %d (total %d), to the end and on from 0\n", r->sector, r->size,
           static_cast<int>(total));
    // A region as long as the flash that starts inside a sector counts one sector too many, as it
    // comes back to its first sector. The cap keeps that sector from being erased twice.
    if (sectors > s->max_sectors)
        sectors = s->max_sectors;
    for (int64_t i = 0; i < sectors; i++)
        if (erase_sector(s, static_cast<int>((r->sector + i) % s->max_sectors)) != 0)
            return -1;
    return 0;
}

// One run of test_flash: 0, or -1 after its banner.
int test_flash_run(xfl_slot *s, const flash_region *start, int total)
{
    // Two regions share one address: w holds the random data to write and r starts as zeros, so r
    // can match only through what the flash returns.
    flash_region w, r;
    w.sector = r.sector = start->sector;
    w.page = r.page = start->page;
    w.byte = r.byte = start->byte;
    if (alloc_random_data(&w, total) != 0 || alloc_zero_data(&r, total) != 0)
        return -1;
    clear_status(s);
    if (test_erase(s, &w) != 0) {
        printf("******************** ERASE FAILED *****************\n");
        return -1;
    }
    clear_status(s);
    if (write_region(s, &w) != 0) {
        printf("******************** WRITE FAILED *****************\n");
        return -1;
    }
    if (pem_read(s, &r) != 0) {
        printf("******************** READ FAILED *****************\n");
        return -1;
    }
    if (r.data != w.data) {
        printf("******************** READ COMPARE FAILED *****************\n");
        // The printed index is the offset from the start of the region, not an address in the
        // flash.
        for (int i = 0; i < total; i++)
            if (w.data[static_cast<size_t>(i)] != r.data[static_cast<size_t>(i)])
                printf("0x%x wr 0x%x rd 0x%x!\n", i, w.data[static_cast<size_t>(i)], r.data[static_cast<size_t>(i)]);
        return -1;
    }
    return 0;
}

// Tests one page at the start of each sector. With 32 sectors and 2 loops that makes 64 runs.
int test_flash_fast(xfl_slot *s, int loops)
{
    flash_region start;
    return test_flash(s, &start, XFL_PAGE, loops, xfl_step_sector);
}

// Like the fast test, but each run fills a whole sector.
int test_flash_sector(xfl_slot *s, int loops)
{
    flash_region start;
    return test_flash(s, &start, s->sector_size, loops, xfl_step_sector);
}

// Each run covers the whole flash, starting one page further on than the last and wrapping past
// the end. One pass needs as many runs as the flash has pages: 8192 for 2 MiB.
int test_flash_entire(xfl_slot *s, int loops)
{
    int64_t total = static_cast<int64_t>(s->max_sectors) * s->sector_size;
    if (total > INT_MAX) {
        // Only a loader reporting a corrupt geometry claims a flash this big.
        printf("%lld bytes of flash are too many for one test region\n", static_cast<long long>(total));
        return -1;
    }
    flash_region start;
    return test_flash(s, &start, static_cast<int>(total), loops, xfl_step_page);
}

// Writes random values to random registers, then checks that erasing and writing a sector still
// work.
int test_random_writes(xfl_slot *s, int loops)
{
    // The fixed seed makes the first round's sequence of register writes the same each time the
    // test runs.
    srandom(RANDOM_SEED);
    for (int r = loops; r >= 1 && !rigsh_stopped(); r--) {
        // With 2 loops r is 2 and then 1, so the sectors are 3 and then 2 on a flash that has
        // them.
        int sector = (r + 1) % s->max_sectors;
        for (int i = 0; i < RANDOM_REG_WRITES; i++) {
            uint8_t reg = random_byte();
            uint8_t value = random_byte();
            printf("write 0x%02x -> 0x%02x\n", reg, value);
            set_reg(s, reg, value);
        }
        // The random writes can hit any register, the control register included, so status and
        // window are set up again before the flash is used.
        clear_status(s);
        set_pem_enable(s, 1, nullptr);
        if (erase_sector(s, sector) != 0)
            return -1;
        flash_region w;
        w.sector = static_cast<uint8_t>(sector);
        if (alloc_random_data(&w, s->sector_size) != 0)
            return -1;
        // Abandoning ends the whole suite here, whereas the -1 after a failed erase makes it start
        // again.
        if (write_region(s, &w) != 0)
            xfl_abandon("write failed!\n");
        if (check_status(s, 1, 0) != 0)
            xfl_abandon("status check failed!\n");
    }
    return 0;
}

// The loader's hung page write, ended by 3 and 7 in turn in register 209.
void test_hang_recover(xfl_slot *s)
{
    printf("write failed (EXPECTED) - try to recover!\n");
    // Two pauses of 1 ms in each of 256 rounds make this last at least about half a second.
    for (int i = 0; i < HANG_RECOVERY_ROUNDS; i++) {
        set_reg(s, XFL_REG_HANG, HANG_RECOVER_A);
        clock_sleep_ms(HANG_RECOVERY_PAUSE_MS);
        set_reg(s, XFL_REG_HANG, HANG_RECOVER_B);
        clock_sleep_ms(HANG_RECOVERY_PAUSE_MS);
    }
    clear_status(s);
}

int test_flash_hang(xfl_slot *s, int loops)
{
    int old = 0;
    set_pem_enable(s, 1, &old);
    for (int k = 0; k < loops && !rigsh_stopped(); k++) {
        // With 2 loops this gives sector 3 and then 2, the same order as in test_random_writes.
        int sector = (loops + 1 - k) % s->max_sectors;
        clear_status(s);
        if (erase_sector(s, sector) != 0)
            return -1;
        // After the first attempt exactly one of the two flags is set. A failure is accepted only
        // straight after a success, and the write that follows a recovery must succeed. Success,
        // failure, success, failure, success passes, and so do five successes.
        bool wrote = false, recovered = false;
        for (int attempt = 0; attempt < HANG_ATTEMPTS; attempt++) {
            flash_region w;
            w.sector = static_cast<uint8_t>(sector);
            if (alloc_random_data(&w, s->sector_size) != 0)
                return -1;
            clear_status(s);
            if (write_region(s, &w) == 0) {
                wrote = true;
                recovered = false;
            } else if (attempt == 0) {
                xfl_abandon("FIRST WRITE FAILED!\n");
            } else if (recovered) {
                xfl_abandon("WRITE AFTER RECOVERY FAILED!\n");
            } else if (wrote) {
                test_hang_recover(s);
                wrote = false;
                recovered = true;
            }
        }
    }
    set_pem_enable(s, old, nullptr);
    return 0;
}

// Erases one sector twice a round, the second time after filling it with zeros, then writes 0xFF
// over it. Both buffers are made once and reused, and only their sector changes.
int test_erase_time(xfl_slot *s, int loops)
{
    flash_region zeros, ones;
    if (alloc_zero_data(&zeros, s->sector_size) != 0 || alloc_data(&ones, s->sector_size) != 0)
        return -1;
    // An erased flash byte reads 0xFF, so writing this buffer asks for no bit to change.
    std::fill(ones.data.begin(), ones.data.end(), 0xFF);
    for (int r = loops; r >= 1 && !rigsh_stopped(); r--) {
        int sector = (r + 1) % s->max_sectors;
        zeros.sector = ones.sector = static_cast<uint8_t>(sector);
        clear_status(s);
        if (erase_sector_range(s, sector, 1) != 0)
            return -1;
        printf("write zeros\n");
        if (write_region(s, &zeros) != 0)
            xfl_abandon("WRITE ZEROS FAILED\n");
        if (erase_sector_range(s, sector, 1) != 0)
            return -1;
        printf("write ones\n");
        if (write_region(s, &ones) != 0)
            xfl_abandon("WRITE ONES FAILED\n");
    }
    return 0;
}

// Checks that the loader moves its own address on after each page it accepts and keeps it after a
// page it refuses. The address is set once at the start; afterwards expected follows it on this
// side.
int test_address_increment(xfl_slot *s, int)
{
    printf("* start test address increment\n");
    clear_status(s);
    printf("* setup region\n");
    flash_region page;
    if (alloc_increment_data(&page, XFL_PAGE) != 0)
        return -1;
    printf("* set starting address #%u.%u.%u\n", page.sector, page.page, page.byte);
    set_address(s, &page);
    printf("* IGNORE bad checksum errors here!\n");
    printf("* those errors are a part of the normal test.\n");
    flash_region expected;
    while (expected.sector < INCREMENT_LAST_SECTOR && !rigsh_stopped()) {
        uint8_t csum = csum_page(page.data.data(), XFL_PAGE);
        // About one page in four gets a wrong checksum. Adding one always changes the byte, as 255
        // wraps to 0.
        bool bad = (rand() & 3) == 3;
        if (bad)
            csum++;
        if (pem_write(s, csum, page.data.data(), XFL_PAGE) != 0) {
            // A refused page must leave the loader's address where it was, so expected is compared
            // without being moved, and the same page is tried again.
            verify_address(s, &expected);
            if (!bad)
                printf("good csum but write failed!\n");
            continue;
        }
        if (bad) {
            // The loader took a page it should have refused: nothing after it can be trusted.
            printf("Bad csum but write succeeded!\n");
            return -1;
        }
        inc_page(s, &expected);
        verify_address(s, &expected);
    }
    free_data(&page);
    printf("* done test address increment\n");
    return 0;
}

}  // namespace

// ---- what the tests reach ------------------------------------------------------------------

int write_file(xfl_slot *s, int start_sector, const char *path)
{
    // Needs the geometry from detect_flash and the window on, both of which the callers provide.
    // Answers 0 when the image is in the flash and 1 when the file is unusable or does not fit; a
    // failed flash write abandons instead.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror("open");
        return 1;
    }
    // Closes the descriptor on every way out, including the exception that an abandon throws
    // through this function.
    struct fd_closer {
        int fd;
        ~fd_closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        perror("stat");
        return 1;
    }
    if (st.st_size < 1) {
        printf("sorry, can't write zero bytes to flash!\n");
        return 1;
    }
    // The byte for the sum follows the image, so the image must be smaller than the room: with
    // 65536 bytes left, 65535 fit and 65536 do not.
    flash_region r;
    r.sector = static_cast<uint8_t>(start_sector);
    // The image and its sum must end inside the flash: past its end the
    // pages would wrap over the control sectors.
    if (st.st_size >= xfl_room(s, &r)) {
        printf("%lld bytes do not fit from sector %d (the flash ends at sector %d)\n",
               static_cast<long long>(st.st_size), start_sector, s->max_sectors);
        return 1;
    }
    int size = static_cast<int>(st.st_size);
    printf("read %d bytes (%d bits)\n", size, size * 8);
    if (alloc_data(&r, size + 1) != 0)
        return 1;
    // read may return less than asked, so the loop goes on from what has arrived. An interrupted
    // call is repeated; an end of file before size bytes means the file shrank, and that is a
    // failure.
    for (int got = 0; got < size;) {
        ssize_t n = read(fd, r.data.data() + got, static_cast<size_t>(size - got));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            perror("read");
            return 1;
        }
        got += static_cast<int>(n);
    }
    // The sum covers the image only and is stored at offset size, directly behind the last image
    // byte.
    r.data[static_cast<size_t>(size)] = csum_bytes(r.data.data(), size);
    printf("csum %x\n", r.data[static_cast<size_t>(size)]);
    // The region is one byte longer than the image, so the erase also covers the sector where the
    // sum lands.
    erase_region(s, &r);
    xfl_timer t;
    if (write_region(s, &r) != 0)
        xfl_abandon("write failed!\n");
    printf("write took %s (%d bytes written)\n", t.took(), size + 1);
    free_data(&r);
    return 0;
}

int other_zone(xfl_slot *s, fc_control_area *area)
{
    // Only the first two code sectors take part in the choice, and both must be known.
    if (s->code_sector[0] < 0 || s->code_sector[1] < 0) {
        printf("no code sectors known!\n");
        return -1;
    }
    // Picks the code sector that the secondary does not name, or the first one when the secondary
    // matches neither. Only the area in memory changes; the caller writes it to the flash.
    int target = s->code_sector[0] == (*area)[FC_SECONDARY] ? s->code_sector[1] : s->code_sector[0];
    (*area)[FC_PRIMARY] = static_cast<uint8_t>(target);
    return target;
}

void xfl_step_page(const xfl_slot *s, flash_region *start)
{
    inc_page(s, start);
}

// Moves to the start of the next sector and from the last one back to 0. That return is what
// test_flash counts as a pass.
void xfl_step_sector(const xfl_slot *s, flash_region *start)
{
    start->page = 0;
    start->byte = 0;
    start->sector = static_cast<uint8_t>((start->sector + 1) % s->max_sectors);
}

// Runs write and compare from start, moving it with step after each success. The caller's start is
// changed in place, and loops 0 means to go on until the operator stops.
int test_flash(xfl_slot *s, flash_region *start, int total, int loops, xfl_step step)
{
    printf("* start test flash (total=%d loops=%d)\n", total, loops);
    int old = 0;
    set_pem_enable(s, 1, &old);
    // passes grows only when start is back at the beginning of the flash, so one pass takes many
    // runs.
    for (int passes = 0; (loops == 0 || passes < loops) && !rigsh_stopped();) {
        timespec now{};
        clock_time_of_day(&now);
        // The seed is in whole seconds, so runs that begin within the same second share it. It is
        // printed with the start address to identify the run.
        auto seed = static_cast<unsigned>(now.tv_sec);
        srand(seed);
        printf("** start run %d, seed %d, starting #%d.0x%02x%02x\n", passes, static_cast<int>(seed), start->sector,
               start->page, start->byte);
        if (test_flash_run(s, start, total) != 0)
            return -1;
        step(s, start);
        if (at_start_of_flash(start))
            passes++;
    }
    set_pem_enable(s, old, nullptr);
    return 0;
}

// The suite runs these from top to bottom and goes back to the top after a failure, so the later
// tests are reached only when the earlier ones pass.
const xfl_suite_test xfl_tests[] = {
    {"flash fast test", test_flash_fast},
    {"random", test_random_writes},
    {"flash hang", test_flash_hang},
    {"flash sector", test_flash_sector},
    {"erase", test_erase_time},
    {"adress increment", test_address_increment},
    {"flash all", test_flash_entire},
};
// Taken from the table, so a new row needs no other change to be run.
const int xfl_tests_count = static_cast<int>(sizeof xfl_tests / sizeof xfl_tests[0]);

void rigsh_add_xfl_cmds(void)
{
    // The remembered sector counts go first, so the bounds registered next do not answer from an
    // earlier shell's detection.
    xfl_forget_flashes();
    rigsh_add_bounds(xfl_bounds, static_cast<int>(sizeof xfl_bounds / sizeof xfl_bounds[0]));
    rigsh_register(xfl_cmds, static_cast<int>(sizeof xfl_cmds / sizeof xfl_cmds[0]));
}
