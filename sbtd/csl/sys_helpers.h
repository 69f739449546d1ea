// Helpers that the configuration store and the system objects share: the
// per-thread last set failure, the origin of a user session, the gratuitous
// ARP after an address change, SNMP convention texts and the test whether
// an object identifier lies in the system's own MIB.
#pragma once

#include "libtagtree/mib_octet.h"

#include <cstdint>
#include <sys/types.h>

// ---- last set failure (one per thread) ---------------------------------------

// Sets the calling thread's failure time to now.
void SysErrInit(void);
// Frees the calling thread's text.
void SysErrFini(void);
// Replaces the thread's text with `text` (malloc'ed; the record takes it
// over, none clears it) without its trailing white space, and the time with now.
void SysLastSetFailureSet(char *text);
// The thread's text (owned by the record), or none.
const char *SysLastSetFailureGet(void);
// Hundredths of a second since the thread's failure time.
int32_t SysErrUptimeGet(void);

// ---- session origin ---------------------------------------------------------------

// Values of the session-origin enumeration (tag 840).
enum : int {
    SESSION_VIA_UNKNOWN = 0,
    SESSION_VIA_CONSOLE = 1,
    SESSION_VIA_SSH = 2,
    SESSION_VIA_TELNET = 3,
    SESSION_VIA_API = 4,
    SESSION_VIA_SNMP = 5,
    SESSION_VIA_GUI = 6,
};

constexpr uint32_t TAG_SESSION_VIA = 840;

// The origin of the session a process belongs to, found through its
// ancestors' command names; 0 when it cannot be told.
int ui_session_via(pid_t pid);
// The origin's enumeration name, or none for 0.
const char *ui_session_via_str(pid_t pid);

// ---- network ---------------------------------------------------------------------

// Sends one gratuitous ARP reply for the interface's address: 0, or -1.
int garp(const char *ifname);

// ---- SNMP conventions -------------------------------------------------------------

const char *row_status_str(int value);
const char *storage_type_str(int value);
// 1 when the identifier lies under the system's own MIB arc, else 0.
int is_tqs_torv(const MIB_OID *oid);
