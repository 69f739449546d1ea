// imgpeek's work: the image check, extraction of the whole image or one
// member, and deleting a member in place.  The image is outside input: every
// offset and sum is 64-bit and every walk stays inside the mapped bytes.
#include "tools/imgpeek/imgpeek.h"

#include "libhearth/byteorder.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// The walks below step by this word, and every table total includes one extra word for the 0 that
// ends the table.
constexpr uint32_t TABLE_WORD = 4;       // one entry of the member size table
constexpr uint64_t SECTOR_SIZE = 512;    // unit of BLKGETSIZE
// Returned when the input was already rewritten in place but could not be shortened; every earlier
// failure ends with 1 instead.
constexpr int EXIT_TRUNCATE = 255;

// Rounds up to a multiple of 4: 6 gives 8, and 8 stays 8. The argument is 64-bit, so a member size
// near the top of 32 bits rounds up past it instead of wrapping to 0.
uint64_t imgpeek_pad4(uint64_t n)
{
    return (n + 3) & ~uint64_t{3};
}

// Splits the bytes into chunks of at most 1 GiB and carries the running CRC from one to the next,
// which gives the same sum as a single pass. With n of 0 the result is zlib's initial value.
uint32_t imgpeek_crc(const uint8_t *p, uint64_t n)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt per call.
    while (n > 0) {
        uInt chunk = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
        crc = crc32(crc, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

// The header CRC is defined over the header with its own field set to 0. The field is cleared in a
// copy because the input is mapped read-only except during a delete, and because check_image must
// still compare against the stored value.
uint32_t imgpeek_header_crc(const uint8_t *image)
{
    uint8_t header[IMG_HEADER_SIZE];
    memcpy(header, image, sizeof header);
    put_be32(header + IMG_OFF_HCRC, 0);
    return imgpeek_crc(header, sizeof header);
}

// The member sizes of a checked image (the table before its 0 word).
std::vector<uint32_t> imgpeek_members(const uint8_t *image)
{
    // The data size is taken from the header without a bound of its own, so call this only after
    // check_image has shown that the data lies inside the mapping.
    std::vector<uint32_t> sizes;
    uint64_t data_size = get_be32(image + IMG_OFF_SIZE);
    for (uint64_t off = 0; off + TABLE_WORD <= data_size; off += TABLE_WORD) {
        uint32_t size = get_be32(image + IMG_HEADER_SIZE + off);
        if (size == 0)
            break;
        sizes.push_back(size);
    }
    return sizes;
}

// Data size a table describes: the table words, then the members, each but
// the last padded.
uint64_t imgpeek_table_size(const std::vector<uint32_t> &sizes)
{
    // Starts with the 0 word, then adds one word and one span per member. Members of 6, 9 and 2
    // bytes give 4 + (4 + 8) + (4 + 12) + (4 + 2) = 38. The sum is 64-bit, so huge sizes cannot
    // wrap round to a matching value.
    uint64_t total = TABLE_WORD;
    for (size_t i = 0; i < sizes.size(); i++)
        total += TABLE_WORD + (i + 1 < sizes.size() ? imgpeek_pad4(sizes[i]) : sizes[i]);
    return total;
}

// Check 6: the table must end with its 0 word inside the data and describe
// exactly the data size.
bool imgpeek_check_table(const imgpeek_settings *s, const uint8_t *image)
{
    // The caller must have bounded the data size by the buffer already. Data of 0 bytes is refused
    // because no 0 word was seen; data of 4 zero bytes is a valid table with no members.
    uint64_t data_size = get_be32(image + IMG_OFF_SIZE);
    const uint8_t *data = image + IMG_HEADER_SIZE;
    std::vector<uint32_t> sizes;
    bool ended = false;
    for (uint64_t off = 0; off + TABLE_WORD <= data_size; off += TABLE_WORD) {
        uint32_t size = get_be32(data + off);
        if (size == 0) {
            ended = true;
            break;
        }
        if (s->verbose)
            fprintf(stderr, "%s: image %lld: %d bytes\n", s->progname,
                    static_cast<long long>(sizes.size()), static_cast<int32_t>(size));
        sizes.push_back(size);
    }
    uint64_t total = imgpeek_table_size(sizes);
    // Both conditions matter: a table that runs to the end of the data without its 0 word is bad
    // whatever its sum is, and a proper table must account for the data to the byte.
    if (!ended || total != data_size) {
        fprintf(stderr, "header data size (%d) doesn't match calculated size (%lld)?\n",
                static_cast<int32_t>(data_size), static_cast<long long>(total));
        return false;
    }
    return true;
}

// What one run holds. The defaults mean "not acquired yet", so imgpeek_release and imgpeek_fail
// can be called after any step, however far the run got.
struct imgpeek_job {
    const imgpeek_settings *s;
    int in = -1;
    uint8_t *map = nullptr;
    uint64_t size = 0;
    int out = -1;
    const char *out_name = nullptr;
    bool out_created = false;  // only a file this run made is removed again
};

bool imgpeek_open_input(imgpeek_job *j, const char *name)
{
    const imgpeek_settings *s = j->s;
    // A delete needs write access here: the shared mapping is made writable later, and the file is
    // shortened through this same descriptor.
    j->in = open(name, s->del ? O_RDWR : O_RDONLY);
    if (j->in < 0) {
        perror("opening input file");
        return false;
    }
    struct stat st;
    if (fstat(j->in, &st) < 0) {
        perror("stat");
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        j->size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        unsigned long blocks = 0;
        if (ioctl(j->in, BLKGETSIZE, &blocks) < 0) {
            fprintf(stderr, "%s: %s: unable to get block size!\n", s->progname, name);
            return false;
        }
        j->size = static_cast<uint64_t>(blocks) * SECTOR_SIZE;
        if (s->verbose)
            fprintf(stderr, "%s: got %u blocks (%u bytes) for %s!\n", s->progname,
                    static_cast<uint32_t>(blocks), static_cast<uint32_t>(j->size), name);
    } else {
        fprintf(stderr, "%s: confused, don't know how to get size of %s\n", s->progname, name);
        fprintf(stderr, "%s: expect either /dev/mtd/X device or regular file!\n", s->progname);
        return false;
    }
    // mmap refuses a length of 0. The map stays null, which is fine because check_image rejects a
    // size below 64 before it reads a byte.
    if (j->size == 0)
        return true;  // nothing to map; the check reports the short image
    // Can only be true where size_t is narrower than 64 bits; there the cast in the mmap call
    // would cut the length.
    if (j->size > SIZE_MAX) {
        errno = EFBIG;
        perror("mmap(input)");
        return false;
    }
    // Mapped shared so that the changes of imgpeek_delete reach the file itself, and read-only
    // until that function asks for more.
    void *p = mmap(nullptr, static_cast<size_t>(j->size), PROT_READ, MAP_SHARED, j->in, 0);
    if (p == MAP_FAILED) {
        perror("mmap(input)");
        return false;
    }
    j->map = static_cast<uint8_t *>(p);
    return true;
}

// Offset and length of member `n` of a checked multi-file image.
bool imgpeek_find_member(const imgpeek_settings *s, const uint8_t *image, int n, uint64_t *offset,
                         uint64_t *length)
{
    if (s->verbose)
        fprintf(stderr, "%s: finding image %d\n", s->progname, n);
    // The type byte is looked at only when a member is asked for; copying or testing the whole
    // image does not depend on it.
    if (image[IMG_OFF_TYPE] != IMG_TYPE_MULTI) {
        fprintf(stderr, "File is not a multi-file image! Cannot extract anything!\n");
        return false;
    }
    std::vector<uint32_t> sizes = imgpeek_members(image);
    for (size_t i = 0; i < sizes.size(); i++)
        if (s->verbose)
            fprintf(stderr, "%s: image %d, length %lld\n", s->progname, static_cast<int>(i),
                    static_cast<long long>(sizes[i]));
    // The test for a negative number comes first, as the cast would turn it into a huge index. An
    // empty table refuses every number and prints a maximum of -1.
    if (n < 0 || static_cast<size_t>(n) >= sizes.size()) {
        fprintf(stderr, "No such image %d (max %d)!\n", n, static_cast<int>(sizes.size()) - 1);
        return false;
    }
    // Members start after the table and its 0 word. With sizes 6, 9 and 2 that is 64 + 4 * 4 = 80,
    // so member 2 lies at 80 + 8 + 12 = 100. The length handed back is the true size, without
    // padding.
    uint64_t off = IMG_HEADER_SIZE + TABLE_WORD * (sizes.size() + 1);
    for (int i = 0; i < n; i++)
        off += imgpeek_pad4(sizes[static_cast<size_t>(i)]);
    *offset = off;
    *length = sizes[static_cast<size_t>(n)];
    if (s->verbose)
        fprintf(stderr, "%s: img %d offset %llu length %llu\n", s->progname, n,
                static_cast<unsigned long long>(*offset), static_cast<unsigned long long>(*length));
    return true;
}

// Writes `length` bytes to the output name, where "-" means standard output. On failure the
// descriptor and the created flag stay in the job, and imgpeek_fail closes and removes from there.
bool imgpeek_write_part(imgpeek_job *j, const uint8_t *part, uint64_t length)
{
    const imgpeek_settings *s = j->s;
    if (s->verbose)
        fprintf(stderr, "%s: write %llu bytes from %p to %s\n", s->progname,
                static_cast<unsigned long long>(length), static_cast<const void *>(part), j->out_name);
    if (strcmp(j->out_name, "-") == 0) {
        j->out = STDOUT_FILENO;
    } else {
        // O_EXCL: an existing file is never overwritten, nor removed on error.
        j->out = open(j->out_name, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (j->out < 0) {
            perror("opening output file");
            return false;
        }
        // Set as soon as the open succeeds, before anything else can fail, so that a failed
        // ftruncate or write also removes the new file.
        j->out_created = true;
        if (ftruncate(j->out, static_cast<off_t>(length)) < 0) {
            perror("truncate(file)");
            return false;
        }
    }
    // write may take fewer bytes than offered, so the loop advances by what was taken. A call
    // interrupted by a signal is repeated; a result of 0 counts as an error, since retrying it
    // could loop for ever.
    while (length > 0) {
        ssize_t n = write(j->out, part, length > 0x40000000u ? 0x40000000u : static_cast<size_t>(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            perror("write");
            return false;
        }
        part += n;
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

// Removes member `n` in place; the new image length, or 0.
uint64_t imgpeek_delete(imgpeek_job *j, int n)
{
    // `n` must be a valid member number and the input must be open for writing; imgpeek_run
    // ensures both, by imgpeek_find_member and by the open mode.
    const imgpeek_settings *s = j->s;
    uint8_t *image = j->map;
    if (mprotect(image, static_cast<size_t>(j->size), PROT_READ | PROT_WRITE) < 0) {
        perror("mprotect");
        return 0;
    }
    // Taken before the table is touched: the moves below need the old sizes, and the table in the
    // image is about to change.
    const std::vector<uint32_t> old_sizes = imgpeek_members(image);
    const size_t count = old_sizes.size();
    for (size_t i = 0; i < count; i++)
        if (s->verbose)
            fprintf(stderr, "%s: image %d: %d bytes\n", s->progname, static_cast<int>(i),
                    static_cast<int32_t>(old_sizes[i]));
    if (s->verbose)
        fprintf(stderr, "%s: %d images\n", s->progname, static_cast<int>(count));

    // With 3 members and n = 1, two words move: the entry of member 2 and the 0 word.
    uint8_t *table = image + IMG_HEADER_SIZE;
    // Later entries and the 0 word move one word down.
    memmove(table + TABLE_WORD * static_cast<size_t>(n), table + TABLE_WORD * (static_cast<size_t>(n) + 1),
            TABLE_WORD * (count - static_cast<size_t>(n)));

    // The table is one word shorter, so even the members before `n` move down by 4 bytes. For
    // sizes 6, 9 and 2 with n = 1, reading starts at 80 and writing at 76: member 0 goes to 76,
    // member 1 is skipped, and member 2 goes from 100 to 84.
    uint64_t read_pos = IMG_HEADER_SIZE + TABLE_WORD * (count + 1);
    uint64_t write_pos = IMG_HEADER_SIZE + TABLE_WORD * count;
    // Goes upwards, with the write position always below the read position, so no member is
    // overwritten before it has been moved. Source and target can overlap, hence memmove.
    for (size_t i = 0; i < count; i++) {
        // The last member has no padding in the file, so rounding its span up would read past the
        // data.
        uint64_t span = i + 1 < count ? imgpeek_pad4(old_sizes[i]) : old_sizes[i];
        if (s->verbose)
            fprintf(stderr, "%s: image %d: %d bytes (%d aligned)\n", s->progname, static_cast<int>(i),
                    static_cast<int32_t>(old_sizes[i]), static_cast<int32_t>(span));
        if (i != static_cast<size_t>(n)) {
            memmove(image + write_pos, image + read_pos, static_cast<size_t>(span));
            write_pos += imgpeek_pad4(span);
        }
        read_pos += span;
    }

    std::vector<uint32_t> new_sizes = old_sizes;
    new_sizes.erase(new_sizes.begin() + n);
    // Worked out from the remaining sizes, not from the write position, because the member that is
    // now last counts without padding. Sizes 6 and 2 give 4 + (4 + 8) + (4 + 2) = 22.
    uint64_t new_size = imgpeek_table_size(new_sizes);
    if (s->verbose)
        fprintf(stderr, "%s: new size %d\n", s->progname, static_cast<int32_t>(new_size));

    // The data size first: both CRCs cover it or what it bounds.
    put_be32(image + IMG_OFF_SIZE, static_cast<uint32_t>(new_size));
    put_be32(image + IMG_OFF_DCRC, imgpeek_crc(image + IMG_HEADER_SIZE, new_size));
    // Must come last, as the header it covers includes the data size and the data CRC just
    // written.
    put_be32(image + IMG_OFF_HCRC, imgpeek_header_crc(image));

    uint64_t length = IMG_HEADER_SIZE + new_size;
    // Runs the full check on the rewritten bytes, and the caller shortens the file only when it
    // passes with exactly this length.
    if (check_image(s, image, length) != length)
        return 0;
    return length;
}

// Gives back whatever the job holds and marks it as gone, so a second call does nothing. Standard
// output is left open, and the created flag is left alone because imgpeek_fail reads it
// afterwards.
void imgpeek_release(imgpeek_job *j)
{
    if (j->map) {
        munmap(j->map, static_cast<size_t>(j->size));
        j->map = nullptr;
    }
    if (j->in >= 0) {
        close(j->in);
        j->in = -1;
    }
    if (j->out > STDOUT_FILENO)
        close(j->out);
    j->out = -1;
}

// The single way out after a failure once the job exists. It releases first and then unlinks, and
// only a file this run created, so an output that already existed survives.
int imgpeek_fail(imgpeek_job *j)
{
    if (j->s->verbose)
        fprintf(stderr, "%s: extract error!\n", j->s->progname);
    imgpeek_release(j);
    if (j->out_created)
        unlink(j->out_name);
    return 1;
}

// Checks the argument count for the mode; false after printing the usage.
bool imgpeek_check_args(const imgpeek_settings *s, int nnames)
{
    // Delete is looked at first, so -d together with -t follows the delete rule. One name is
    // enough for a delete: the member is then removed without being saved.
    if (s->del) {
        if (nnames < 1 || nnames > 2) {
            fprintf(stderr, "Too many arguments!\n");
            imgpeek_usage(s->progname);
            return false;
        }
    } else if (s->test) {
        if (nnames != 1) {
            fprintf(stderr, "Test-only does not take an output file.");
            imgpeek_usage(s->progname);
            return false;
        }
    } else if (!s->name && nnames != 2) {
        fprintf(stderr, "Extract requies an output file.");
        imgpeek_usage(s->progname);
        return false;
    }
    // -N alone takes any count, but it still needs an input.
    if (nnames < 1) {
        imgpeek_usage(s->progname);
        return false;
    }
    return true;
}

}  // namespace

void imgpeek_usage(const char *progname)
{
    fprintf(stderr, "Usage: %s -a <from> <output>\n", progname);
    fprintf(stderr, "       %s [-d] -i <img#> <from> <output>\n", progname);
    fprintf(stderr, "       %s -t <from>\n", progname);
    fprintf(stderr, "\n");
    fprintf(stderr, "       -i <img>   extract image# img from a u-boot mkimage file.\n");
    fprintf(stderr, "       -a         Read entire u-boot mkimage file from <from> and write into <output>\n");
    fprintf(stderr, "       -t         Verify uImage, make sure header checksum matches.\n");
    fprintf(stderr, "       -d         After extracting an image using -i, remove it from the input file.\n");
}

// Each step makes the next one possible: the size test allows reading the header, the header CRC
// vouches for the data size, and the length test bounds the data CRC and the table walk. The
// length is 64-bit, so a data size near 4 GiB cannot wrap. Bytes after the image are accepted, and
// callers must use the returned length, not `size`. The table is checked whatever the type byte
// says, so a single-file image normally fails here.
uint64_t check_image(const imgpeek_settings *s, const uint8_t *image, uint64_t size)
{
    if (size < IMG_HEADER_SIZE) {
        fprintf(stderr, "Sorry, flash size(%lld) is smaller then the header (%u)!\n",
                static_cast<long long>(size), IMG_HEADER_SIZE);
        return 0;
    }
    if (get_be32(image + IMG_OFF_MAGIC) != IMG_MAGIC) {
        fprintf(stderr, "no magic number; image not found!\n");
        return 0;
    }
    if (get_be32(image + IMG_OFF_HCRC) != imgpeek_header_crc(image)) {
        fprintf(stderr, "header crc bad; image not found!\n");
        return 0;
    }
    uint64_t data_size = get_be32(image + IMG_OFF_SIZE);
    uint64_t length = IMG_HEADER_SIZE + data_size;
    if (length > size) {
        fprintf(stderr, "Sorry, flash size(%lld) is smaller then image size(%llu)!\n",
                static_cast<long long>(size), static_cast<unsigned long long>(length));
        return 0;
    }
    if (get_be32(image + IMG_OFF_DCRC) != imgpeek_crc(image + IMG_HEADER_SIZE, data_size)) {
        fprintf(stderr, "data crc bad; image not found!\n");
        return 0;
    }
    if (!imgpeek_check_table(s, image))
        return 0;
    if (s->verbose)
        fprintf(stderr, "%s: image is %lld bytes long, %lld bytes data!\n", s->progname,
                static_cast<long long>(length), static_cast<long long>(data_size));
    return length;
}

// Opens and checks the input, prints the name if asked, picks the whole image or one member,
// writes it, and deletes only after that. A failed extraction therefore leaves the input
// unchanged.
int imgpeek_run(const imgpeek_settings *s, int nnames, char *const *names)
{
    if (!imgpeek_check_args(s, nnames))
        return 1;
    imgpeek_job job;
    job.s = s;
    job.out_name = nnames > 1 ? names[1] : nullptr;
    if (s->verbose) {
        fprintf(stderr, "%s:  input: %s\n", s->progname, names[0]);
        if (job.out_name)
            fprintf(stderr, "%s: output: %s\n", s->progname, job.out_name);
    }
    if (!imgpeek_open_input(&job, names[0]))
        return imgpeek_fail(&job);
    if (check_image(s, job.map, job.size) == 0)
        return imgpeek_fail(&job);

    // The name field need not end in a 0 byte, so the precision stops the print at 32 bytes.
    if (s->name)
        printf("%.*s\n", static_cast<int>(IMG_NAME_LEN), reinterpret_cast<const char *>(job.map + IMG_OFF_NAME));
    uint64_t offset = 0;
    // Without a member number the part is the image itself, header included; bytes after it in a
    // larger input are not copied.
    uint64_t length = IMG_HEADER_SIZE + get_be32(job.map + IMG_OFF_SIZE);
    if (s->image >= 0 && !imgpeek_find_member(s, job.map, s->image, &offset, &length))
        return imgpeek_fail(&job);
    if (job.out_name) {
        // The data goes out through write, past stdio's buffer; without the flush, the name could
        // appear after it when the output is "-".
        fflush(stdout);
        if (!imgpeek_write_part(&job, job.map + offset, length))
            return imgpeek_fail(&job);
    }

    uint64_t new_length = 0;
    // -d without -i deletes nothing, because the member number is still -1.
    if (s->del && s->image >= 0) {
        new_length = imgpeek_delete(&job, s->image);
        if (new_length == 0)
            return imgpeek_fail(&job);
    }
    // Takes the descriptor out of the job so that the release unmaps the input but leaves it open:
    // the file is shortened only when no mapping reaches past its new end.
    int in = job.in;
    job.in = -1;
    imgpeek_release(&job);
    int status = 0;
    if (new_length && ftruncate(in, static_cast<off_t>(new_length)) < 0) {
        perror("truncate");
        status = EXIT_TRUNCATE;
    }
    close(in);
    return status;
}
