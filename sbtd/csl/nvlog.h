// The NVRAM log as sbtd reads it and logrelayd writes it: two text files on
// flash, one comma-separated line per event, and the lock file that writer
// and readers share.  An object of its own, so that logrelayd links it
// without the rest of the store.
//
// A line: "source,pid,time,uptime,severity,message\n", the source being
// "ident|facility".  The first file holds the older lines, the second the
// newer ones.
#pragma once

#include "libhearth/misc.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define NVLOG_FIELD_SIZE 256  // a text field of a row, its terminating zero included
#define NVLOG_DATE_SIZE 25    // a ctime text without its line end
#define NVLOG_LINE_MAX 355    // characters of a line that a reader takes

// The message rows that the running log and the NVRAM log share: what
// snmp_fmt_event fills from an event.
struct log_message_row {
    uint32_t index;                     // row number, from 1
    char severity[NVLOG_FIELD_SIZE];    // "emerg" ... "debug"
    uint32_t error_id;                  // always 0
    int32_t session;                    // process id of the source
    int32_t time;                       // the event's seconds, or the uptime in 1/100 s
    char module[NVLOG_FIELD_SIZE];      // "ident|facility"
    char string[NVLOG_FIELD_SIZE];      // the message
};

// A row of the NVRAM log: the message row with the time of the line.
struct nvram_log_row {
    log_message_row msg;                // msg.time holds the uptime in 1/100 s
    uint32_t ptime;                     // seconds since the epoch
    char date_time[NVLOG_DATE_SIZE];    // ptime as local-time ctime text, "" when it has none
};

// The rows are the layouts of the running-log and NVRAM-log tables.
static_assert(sizeof(log_message_row) == 784);
static_assert(offsetof(log_message_row, severity) == 4 && offsetof(log_message_row, error_id) == 260 &&
              offsetof(log_message_row, session) == 264 && offsetof(log_message_row, time) == 268 &&
              offsetof(log_message_row, module) == 272 && offsetof(log_message_row, string) == 528);
static_assert(sizeof(nvram_log_row) == 816);
static_assert(offsetof(nvram_log_row, ptime) == 784 && offsetof(nvram_log_row, date_time) == 788);

// The file names, in the working directory in simulation.
const char *nvlog_file1_path(void);
const char *nvlog_file2_path(void);
const char *nvlog_lock_path(void);

// Opens the lock file (created 0600) once; a failure stops the process.
void nvLogInit(void);
// Closes the lock file of this process, so that the next lock opens it
// anew (a forked child that must hold a lock of its own).
void nvLogFini(void);
// take 1: the exclusive lock, blocking; take 0: gives it back.  The lock is
// a process mutex and a flock on the lock file, since flock alone does not
// keep apart two threads that share the one descriptor.  0, or -1 after a
// "Flock Fail" line (the lock is then not held).
int nvLogLock(int take);

// The state of one pass over the log, the lock held by the caller.
struct nvlog_reader {
    FILE *f;         // none before the first line and after the last
    int second;      // 1 while reading the second file
};
// The next line into buf (NVLOG_LINE_MAX + 1 bytes, the line end kept): 0,
// or -1 at the end or on an error, with the file closed.  Without the first
// file nothing is read.  A longer line is cut, and its rest skipped.
int nvlog_read_line(nvlog_reader *r, char *buf);

// Splits a line (its line end may follow) into the row with the index:
// fields start after any run of commas and end at the next one, so a
// message ends at its first comma; the texts are cut to 255 characters and
// lose trailing white space.  0, or -1 for fewer than six fields.
int nvlog_line_to_row(char *line, uint32_t index, nvram_log_row *row);

// Row n (n + 1 when `next`) of the log, from 1: 0, or -1 when the log has
// fewer lines, the line has fewer than six fields or the lock fails.
int getNvramLogRow(uint32_t n, int next, nvram_log_row *row);
// Lines in both files; 0 when the lock fails.
int getNvramLogSize(void);
// Removes the first file, then the second; an absent file is no error.  0,
// or -1 after a line naming the file (the second file is then left).
int clearNvramLog(void);

// The first seven fields of a row from an event: severity name, 0, pid,
// the time stamp in whole seconds (0 for one that is no time of the
// target's clock), "ident|facility" and the message, each text at most 255
// characters.  The index is left 0.
void snmp_fmt_event(const event_record *ev, log_message_row *row);

// ---- the running log: the last 100 events at or below its level ----------------------

// Keeps the event unless it is a configuration-store event or above the
// level; the row's time is the uptime in 1/100 s.  0.  Any thread.
int storeInRunningLog(void *context, const event_record *ev);
// Row n (n + 1 when `next`), oldest first from 1, with its index: 0, or -1
// out of range.
int getRunningLogRow(uint32_t n, int next, log_message_row *row);
int getRunningLogSize(void);
void clearRunningLog(void);
// The highest severity number kept (4, warning, at start).
void setRunningLogLevel(int level);
int getRunningLogLevel(void);
