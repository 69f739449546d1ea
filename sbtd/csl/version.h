// Version texts of the daemon, the boot loader's version, and rdate, the
// daemon's client of the RFC 868 time protocol.
#pragma once

#include <cstddef>

constexpr const char *SBT_SHORT_VERSION = "v4.7 sbt 39 ";
constexpr const char *SBT_SIMPLE_VERSION = "VX520TAVNM v4.7 sbt 39 \nOct 16 2012 - 19:10:32";
constexpr const char *SBT_PROGRAM = "VX520TAVNM";
constexpr const char *SBT_VERSION = "v4.7 sbt 39";
constexpr const char *SBT_BUILD_DATE = "Oct 16 2012 - 19:10:32";
constexpr const char *SBT_NOTICE = "Copyright (c) 2004-2012. All rights reserved.";

// What describes the running system.  The first four texts are the fixed
// texts above; the other four are owned by whoever fills the record.
struct version_record {
    const char *program;
    const char *version;
    const char *copyright;
    const char *build_date;
    char *hardware;
    char *mac_address;
    char *boot;
    char *kernel;
    int filled;
};

const char *get_simple_version(void);
// Fills the four fixed texts.
void get_basic_version_record(version_record *rec);
// Built from the first record asked about, then the same text for the life
// of the process.
const char *get_long_version(const version_record *rec);
const char *get_pretty_version(const version_record *rec);
// The boot loader's version text (at most size - 1 characters) from its
// flash partition; in simulation "<running under simulation>".  Returns buf.
char *get_boot_version(char *buf, size_t size);

// Sets the clock (through the clock seam) from the time server `host`: the
// result of setting it, or -1 with a log line.
int rdate(const char *host);
