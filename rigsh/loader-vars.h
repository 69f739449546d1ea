// The settings of a module loader record that the get and set commands of
// the s3an and altera groups show and change, the word matching of those
// groups' arguments, and the file their flash reads are saved to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <strings.h>

struct loader_vars {
    const char *set_name;  // the set command's name, for its usage line
    int32_t *debug;
    int32_t *verbose;
    uint32_t *devid;
    int32_t *page_size;
    int32_t *total_size;
    bool total_size_clamped;  // a total above INT32_MAX is taken as INT32_MAX
    // The page size a kind refuses (with its line): true; null takes any.
    bool (*page_size_refused)(uint32_t value);
    // The device or the page size changes: drops what the old one read; or null.
    void (*geometry_changed)(void);
    // Opens (on > 0) or closes the loader's PEM window: 0, or -1.
    int (*pem)(int on);
};

// "debug", "verbose", "devid" (hex) and "page_size", a line each.  0.
int loader_vars_get(const loader_vars *v);
// <var> <val>: a variable named by any leading part of its name, without
// regard to case; the usage line for another count of arguments, "unknown
// variable!" for another name, "fail" when the PEM window does not switch.
// 0.
int loader_vars_set(const loader_vars *v, int argc, char **argv);

// Writes the whole buffer to the file (a flash read of either group): 0, or
// -1 after perror.
int loader_save_file(const char *path, const uint8_t *data, uint32_t length);

// The first of the words that text (not empty) begins, without regard to
// case: its index, or -1.
template <size_t N>
int loader_word(const char *text, const char *const (&words)[N])
{
    size_t len = strlen(text);
    for (size_t i = 0; len > 0 && i < N; i++)
        if (len <= strlen(words[i]) && strncasecmp(words[i], text, len) == 0)
            return static_cast<int>(i);
    return -1;
}
