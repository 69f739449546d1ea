// Environment probes, paths and the hardware memory windows.
#include "libhearth/env.h"

#include "libhearth/hearth.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Works out where the program is running and gives access to two hardware register windows, on the
// board or in simulation. is_simulation settles its answer once from /proc/cpuinfo, and that
// answer steers build_path, get_fpga_phys and map_mem, which maps either /dev/mem or a plain file.
// get_immr and get_fpga map their window on first use and keep it in the pointers below until
// close_maps drops both.
constexpr uint32_t IMMR_PHYS = 0xFF000000;
constexpr uint32_t IMMR_LEN = 0x10000;
constexpr uint32_t FPGA_PHYS_DEFAULT = 0xFF100000;
constexpr uint32_t FPGA_LEN_DEFAULT = 0x10000;
constexpr size_t PATH_ROOM = 4096;

std::once_flag sim_once;
int sim_flag = 1;
// Set while this thread runs the probe: the assertion stop of a missing
// /proc asks for the flag again to place its crash file, and a nested
// call_once would never return.
thread_local bool sim_deciding = false;

// Opened by the first map_mem outside simulation and then kept; close_maps leaves it open, so
// later mappings reuse it.
int mem_fd = -1;
void *immr_map = nullptr;
void *fpga_map = nullptr;
uint32_t fpga_len = 0;

// In simulation the windows are plain files in the working directory, sized
// to the window and zero-filled on creation, so that the programs and their
// tests read and write "registers" without touching the host's memory.
struct sim_window {
    uint32_t phys;
    const char *file;
};
constexpr sim_window sim_windows[] = {
    {IMMR_PHYS, "simimmr.mem"},
    {FPGA_PHYS_DEFAULT, "simfpga.mem"},
};

// The first line holding "cpu" decides and ends the search. If it also holds "8xx" the flag drops
// to 0; otherwise, or when no line matches, it keeps its initial 1.
void decide_simulation()
{
    sim_deciding = true;
    FILE *f = fopen("/proc/cpuinfo", "r");
    if (!f) {
        fprintf(stderr, "proc must be mounted!\n");
        SB_ASSERT(f);
    }
    char line[100];
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, "cpu")) {
            if (strstr(line, "8xx"))
                sim_flag = 0;
            break;
        }
    }
    fclose(f);
    sim_deciding = false;
}

void *map_sim_file(uint32_t phys, uint32_t len)
{
    char name[32];
    snprintf(name, sizeof name, "simmem-%08x.mem", phys);
    const char *file = name;
    // An address outside the table keeps the generated name, so 0x80000000 maps
    // simmem-80000000.mem.
    for (const auto &w : sim_windows)
        if (w.phys == phys)
            file = w.file;
    int fd = open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror("map(open)");
        return nullptr;
    }
    struct stat st;
    // The file is only ever enlarged, so register values left by an earlier run survive. Without
    // the growth, touching pages past the end of the file would raise SIGBUS.
    if (fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(len) && ftruncate(fd, len) != 0) {
        perror("map(open)");
        close(fd);
        return nullptr;
    }
    // The shared mapping carries writes into the file and stays valid after the descriptor is
    // closed.
    void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        perror("map(mmap)");
        return nullptr;
    }
    return p;
}

}  // namespace

int is_simulation(void)
{
    if (sim_deciding)
        return sim_flag;
    std::call_once(sim_once, decide_simulation);
    return sim_flag;
}

int is_nfs(void)
{
    int fd = open("/proc/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // Room for the 100 bytes read plus the terminator that strstr needs.
    char text[101];
    ssize_t n = read(fd, text, 100);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    return strstr(text, "root=/dev/nfs") ? 1 : 0;
}

int is_elp(void)
{
    FILE *f = fopen("/proc/driver/cpld", "r");
    if (!f)
        return 0;
    char line[128];
    int elp = 0;
    while (fgets(line, sizeof line, f)) {
        const char *colon = strchr(line, ':');
        if (strncmp(line, "size", 4) == 0 && colon) {
            // The number is read as hexadecimal, with or without 0x: "size: 2" gives 1 and "size:
            // 1" gives 0. A missing file or size line also gives 0.
            elp = strtoul(colon + 1, nullptr, 16) >= 2;
            break;
        }
    }
    fclose(f);
    return elp;
}

// An absolute name is copied as it is; any other goes below the working directory in simulation
// and below /config otherwise, so "a.txt" becomes /config/a.txt. A null name counts as empty and
// yields the directory with a trailing slash.
char *build_path(const char *name)
{
    char *path = static_cast<char *>(calloc(1, PATH_ROOM));
    SB_ASSERT(path);
    if (name && name[0] == '/') {
        snprintf(path, PATH_ROOM, "%s", name);
        return path;
    }
    if (is_simulation()) {
        char cwd[PATH_ROOM];
        if (!getcwd(cwd, sizeof cwd))
            snprintf(cwd, sizeof cwd, ".");
        // A longer result is cut, always terminated.
        if (snprintf(path, PATH_ROOM, "%s/%s", cwd, name ? name : "") >= static_cast<int>(PATH_ROOM))
            path[PATH_ROOM - 1] = '\0';
    } else {
        snprintf(path, PATH_ROOM, "/config/%s", name ? name : "");
    }
    return path;
}

char *get_env_version(char *buf, size_t size)
{
    struct utsname u;
    bool ok = uname(&u) == 0;
    snprintf(buf, size, "Linux kernel v%s (%s)", ok ? u.release : "<unknown release>",
             ok ? u.version : "<unknown version>");
    return buf;
}

int am_root(void)
{
    return getuid() == 0 || geteuid() == 0;
}

void *map_mem(uint32_t phys, uint32_t len)
{
    if (is_simulation())
        return map_sim_file(phys, len);
    // A failed open leaves mem_fd at -1, so the next call tries again.
    if (mem_fd < 0) {
        mem_fd = open("/dev/mem", O_RDWR | O_CLOEXEC);
        if (mem_fd < 0) {
            perror("map(open)");
            return nullptr;
        }
    }
    // 64-bit offset: the windows sit above 2 GiB, beyond a 32-bit off_t.
    void *p = mmap64(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, mem_fd, static_cast<off64_t>(phys));
    if (p == MAP_FAILED) {
        perror("map(mmap)");
        return nullptr;
    }
    return p;
}

// Starts from the default place and size and lets "addr" and "size" lines, read as hexadecimal,
// replace them. A return of 0 means there is no window to map.
uint32_t get_fpga_phys(uint32_t *len)
{
    uint32_t addr = FPGA_PHYS_DEFAULT, size = FPGA_LEN_DEFAULT;
    FILE *f = fopen("/proc/driver/fpga", "r");
    if (!f) {
        // The simulated window has the board's default place and size.
        if (is_simulation()) {
            *len = size;
            return addr;
        }
        perror("fopen /proc/driver/fpga");
        *len = 0;
        return 0;
    }
    char line[128];
    while (fgets(line, sizeof line, f)) {
        const char *colon = strchr(line, ':');
        if (!colon)
            continue;
        if (strncmp(line, "addr", 4) == 0)
            addr = static_cast<uint32_t>(strtoul(colon + 1, nullptr, 16));
        else if (strncmp(line, "size", 4) == 0)
            size = static_cast<uint32_t>(strtoul(colon + 1, nullptr, 16));
    }
    fclose(f);
    *len = size;
    // A size of 0 in the driver's file is reported as no window, whatever address it gave.
    return size ? addr : 0;
}

void *get_fpga(uint32_t *len)
{
    if (!len)
        return nullptr;
    if (fpga_map) {
        *len = fpga_len;
        return fpga_map;
    }
    uint32_t size = 0;
    uint32_t phys = get_fpga_phys(&size);
    if (!phys || !size)
        return nullptr;
    // A failed mapping leaves the pointer null, so a later call probes and maps again; *len is set
    // only on success.
    fpga_map = map_mem(phys, size);
    if (!fpga_map)
        return nullptr;
    fpga_len = size;
    *len = size;
    return fpga_map;
}

void *get_immr(void)
{
    if (!immr_map)
        immr_map = map_mem(IMMR_PHYS, IMMR_LEN);
    return immr_map;
}

// Pointers handed out earlier by get_immr and get_fpga are invalid after this. Clearing the saved
// ones makes the next call map afresh.
void close_maps(void)
{
    if (immr_map)
        munmap(immr_map, IMMR_LEN);
    // The length must be the one mapped, which is why get_fpga saves it next to the pointer.
    if (fpga_map)
        munmap(fpga_map, fpga_len);
    immr_map = nullptr;
    fpga_map = nullptr;
    fpga_len = 0;
}
