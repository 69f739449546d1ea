// Event text forms, syslog names, CRCs, the cross-process semaphore set,
// crypt salts, secret scrambling and the free-software notice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

struct xmlrpc_value;

// ---- events -------------------------------------------------------------------

#define EVENT_MESSAGE_SIZE 256
#define EVENT_FROM_SYSLOG 0x80000000u  // flags: line taken from the system log

// System facilities (priority & 0x3F8).
#define FAC_TRAP 0x80
#define FAC_EVNT 0x88
#define FAC_LOG 0x90
#define FAC_CORE 0x98
#define FAC_AUDIT 0xA0

struct event_record {
    double cookie;
    int32_t priority;  // facility << 3 | severity
    int32_t subcode;
    int32_t flags;
    double timestamp;  // seconds since the epoch
    const char *ident;  // not owned; none reads "system"
    int32_t pid;
    char message[EVENT_MESSAGE_SIZE];
    xmlrpc_value *xml_value;
};

// The name tables of the syslog interface, ending with a null name.
struct syslog_code {
    const char *c_name;
    int c_val;
};
extern const syslog_code prioritynames[];
extern const syslog_code facilitynames[];

const char *severity_to_str(const event_record *ev);
const char *facility_to_str(const event_record *ev);  // none for an unlisted value
const char *ident_to_str(const event_record *ev);
// Option bit 0 leaves the date out.
char *fmt_event(const event_record *ev, char *buf, size_t size, int options);
char *syslog_fmt_event(const event_record *ev, char *buf, size_t size);
const char *msg_skip_timestamp(const char *text);
int log_prio_xlate(int setting);

// ---- CRCs -----------------------------------------------------------------------

uint8_t crc8_update(uint8_t crc, const void *bytes, size_t n);
uint32_t crc32_update(uint32_t crc, const void *bytes, size_t n);

// ---- semaphore set -----------------------------------------------------------------

// Creates, or attaches to, the System V semaphore set of ftok(path, proj_id)
// holding count semaphores; a new set starts with the given values.
int init_sem(const char *path, uint32_t proj_id, int count, const unsigned short *values, int *semid);
// The same for a key the caller made.
int init_sem_key(key_t key, int count, const unsigned short *values, int *semid);

// ---- salts, scrambling, notice ----------------------------------------------------

// Writes 12 characters "$1$xxxxxxxx$" without a terminating zero.
char *new_salt(char *buf, size_t len);
// A new zero-terminated copy XORed with the scramble key (free() it); the
// same call undoes it.
char *scramble(const char *text);
void print_copyright(FILE *out);
