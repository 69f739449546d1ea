// What the system objects' shims share with the rest of the daemon and
// with their tests.
#pragma once

#include <cstdint>

struct sbuf;

// Whether another service owns the port (or, for the GUI server, the port
// after it): CSL_REFUSED, with the conflict's text into message for a
// conflict and without a text for a port outside 1-65535; else 0.
int port_in_use(uint32_t tag, int32_t port, sbuf *message);
// The file the SNMP agent reads its port from: /tmp/linux.ini, or
// "linux.ini" in the working directory in simulation.
const char *linux_ini_path(void);
