// Text progress bar of the diagnostic shell.
#include "libhearth/timing.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>

// Draws a one-line progress bar on stdout and redraws it in place by ending the line with a
// carriage return. progress_init allocates the label and starts the clock, and progress_update
// advances the position and redraws. progress_finish prints the time taken and frees the label, so
// the bar needs a new progress_init before further use.
static const char spinner_chars[] = "\\|/-";
static const char blank_line[] =
    "                                                                               ";
static_assert(sizeof blank_line == 80);

void progress_init(progress_bar *bar, uint64_t total, const char *fmt, ...)
{
    bar->label = static_cast<char *>(calloc(1, PROGRESS_LABEL_SIZE));
    SB_ASSERT(bar->label);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(bar->label, PROGRESS_LABEL_SIZE, fmt, ap);
    va_end(ap);
    int len = static_cast<int>(strlen(bar->label));
    // Rounds down to a multiple of 8: a 20-character label leaves 46 columns and gets a bar of 40.
    bar->width = (66 - len) / 8 * 8;
    if (bar->width < 0)
        bar->width = 0;  // a long label leaves no room: draw no bar
    bar->total = total;
    bar->position = 0;
    bar->last_percent = 0;
    bar->last_tick = 0;
    bar->spinner = 0;
    bar->duration[0] = '\0';
    clock_gettime(CLOCK_MONOTONIC, &bar->start);
    bar->end = bar->start;
}

void progress_update(progress_bar *bar, uint64_t increment)
{
    bar->position += increment;
    // A sum that wrapped around is smaller than the increment, so overflow also ends at the total.
    if (bar->position > bar->total || bar->position < increment)
        bar->position = bar->total;
    // An empty job is complete from the start.
    float percent = bar->total ? static_cast<float>(bar->position) / static_cast<float>(bar->total) * 100.0f
                               : 100.0f;
    if (percent == static_cast<float>(bar->last_percent))
        return;
    bar->last_percent = static_cast<int32_t>(percent);

    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Takes four values a second; the gap between seconds is harmless because ticks are only
    // compared for equality.
    int64_t tick = static_cast<int64_t>(tv.tv_sec) * 8 + tv.tv_usec / 250000;
    if (tick == bar->last_tick && bar->position != 0 && bar->position != bar->total)
        return;
    bar->last_tick = tick;
    bar->spinner = (bar->spinner + 1) % 4;

    // The 50 rounds to the nearest cell: width 40 at 33% gives 1370 / 100, so 13 cells.
    int filled = static_cast<int>((static_cast<float>(bar->width) * percent + 50) / 100);
    if (filled > bar->width)
        filled = bar->width;
    char fill[PROGRESS_LABEL_SIZE], gap[PROGRESS_LABEL_SIZE];
    memset(fill, '=', static_cast<size_t>(filled));
    fill[filled] = '\0';
    memset(gap, ' ', static_cast<size_t>(bar->width - filled));
    gap[bar->width - filled] = '\0';
    printf("%s: |%s%s", bar->label, fill, gap);
    putchar(percent == 100.0f ? '|' : spinner_chars[bar->spinner]);
    printf(" %4.1f%%   \r", static_cast<double>(percent));
    fflush(stdout);
}

void progress_finish(progress_bar *bar, const char *fmt, ...)
{
    clock_gettime(CLOCK_MONOTONIC, &bar->end);
    printf("%s\r", blank_line);
    // The old label must be printed first, as the closing message is then formatted into the same
    // buffer.
    printf("%s: ", bar->label);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(bar->label, PROGRESS_LABEL_SIZE, fmt, ap);
    va_end(ap);
    long double ns = (static_cast<long double>(bar->end.tv_sec) - bar->start.tv_sec) * 1e9L +
                     (static_cast<long double>(bar->end.tv_nsec) - bar->start.tv_nsec);
    printf("%s (took %s)\n", bar->label, how_long(ns, bar->duration, sizeof bar->duration));
    fflush(stdout);
    free(bar->label);
    bar->label = nullptr;
}

void progress_clear(void)
{
    printf("%s\r", blank_line);
    fflush(stdout);
}
