// The control channel of the simulated chassis: line-oriented JSON requests
// on a unix stream socket, one reply line each ({"ok": true, ...} or
// {"ok": false, "error": TEXT}).  Requests ("op"):
//   status                                  answers once the chassis serves
//   fill  {slot, board_id, revision, model, eeprom}   a module into an empty slot
//   fill  {slot, port, model, a0, a2}       a pluggable into an empty cage
//   empty {slot [, port]}, swap (as fill, on a full slot or cage)
//   read  {device, offset, len}             bytes of a named EEPROM, register file or block, or of a
//   write {device, offset, bytes}           pluggable's page through its cage ("cage1-a2"),
//                                           or an sbt controller's pin words and masks
//                                           ("slot N/controller", layout in modules/sbt.h)
//   digest {devices: [NAME, ...]}          a digest of each device's bytes, in order (null
//                                           where a read fails): a client reads again only
//                                           the devices whose digest moved
//   devices {[slot]}                        the devices the slot's module (every module) placed
//                                           under a name, answering or not, each {slot, name, size,
//                                           handshake}: the bytes a read shows (0 for none) and
//                                           the offsets among them the host's handshakes move
//   fault {device, kind: nack|short|script|pec, count: N | "until cleared",
//          moved (short), bytes (script)}
//   fault {device, kind: empty, count: N}   the pluggable cage of the device empties
//                                           after N more transfers
//   fault {kind: hang, bus}                 a bus (1-6) hangs until cleared: transfers
//                                           wait for it, at most as long as a master does
//   fault {kind: busy|hang [, count]}       the management FPGA's I2C engine:
//                                           busy bit stuck, transfers without interrupt
//   fault {kind: window [, count]}          the cross-connect chassis FPGA NACKs writes
//                                           reaching its cross-point window (93-95)
//   fault {kind: store [, count, after]}    the same for writes storing into a chip
//                                           (reaching 95, Vitesse 94) once `after` more
//                                           of them went through
//   fault {kind: power_cycle}               that FPGA loses its mark and its chips' settings
//   fault {kind: power_cycle, slot}         the module of a slot loses its power for a moment
//   clear {[device]}                        faults of a device, or all
//   raise {line}, lower {line}              FPGA interrupt lines 0-15
//   log, log_clear                          the transaction log
//   module {slot, action, ...}              a request the slot's model answers itself
//                                           (the service modules: action object
//                                           {id, index, value | bytes, copy: admin|oper},
//                                           action report {[id, index]})
// Devices are named as in the log: "eeprom" for the board's own, "slot N/NAME"
// for a module's.  The channel is as powerful as the hardware: its socket is
// created with mode 0600 in a folder that belongs to the user.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t SIM_CONTROL_LINE_MAX = 64 * 1024;  // longer requests are refused
constexpr size_t SIM_CONTROL_CLIENTS = 8;           // further connections are closed

// Creates the socket and serves it on a thread of its own.  A socket left
// by a stopped server is replaced; one that answers is not.  0, or -1 with
// *error.
int sim_control_start(const std::string &path, std::string *error);
// Stops the thread, closes the clients and removes the socket.
void sim_control_stop(void);
// Executes one request line; the reply line without its newline.
std::string sim_control_request(const std::string &line);
