// The register-managed remote modules (remote.cpp): EFRM, ERM and F2RM, and
// the operations the FRM record (vx520_small.cpp) is built from.  A CO
// module's IPLess port leads to a remote unit whose state the CO's own
// registers report; the remote shows as a slot of a virtual chassis that
// shares the CO's register images.
//
// A port's ELEM_REMOTE_PEER flag is its "remote exists" mark, and its
// remote_chassis_offset its remote index: 0 for remote A, 1 for remote B
// (the F2RM's port 5), which also places remote B in a virtual chassis of
// its own.
#pragma once

#include "sbtd/core/bits.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/element.h"

// ElementOps of the modules' slots (and the FRM's), all on the poller thread.
// detect: a port runs the remote check, then the default port detection; a
// remote slot its set-up; a local slot the default detection.
void vx520_all_rm_slot_detect(element *e, int flags, int forced_idc);
// plugin: the default plug-in's answer; then the local CPE check, or the
// remote's bit table; then every port's loopback cleared.
int vx520_all_rm_slot_plugin(element *e);
// poll: the remote's extended data (13 bytes at 0x58 while PE_ENABLE is
// set), then the default slot poll.
int vx520_all_rm_slot_poll(element *e);
// get_manageable: the default answer, limited by the CO/CPE switches; 1 or 0.
int vx520_all_rm_slot_get_manageable(element *e);

// Decides whether the IPLess port `port` has a manageable remote: sets or
// clears its ELEM_REMOTE_PEER flag and its remote index.
void check_remote_possibility(element *port);
// Remote slot detection: the board id from the CO's remote-kind bits and
// the CO's register images; 0.  The port leading to it must have its flag.
int vx520_all_rm_slot_setup(element *rs);
// Chooses and compiles the remote slot's bit table by the (local, remote)
// module types; a local type outside the selection keeps the catalogue's.
void vx520_set_bits_for_remotes(element *rs);

// The IPLess port (code 115): LIN reported as off and not settable, the
// remote check at detection and plug-in, links and last gasp.
extern const port_driver vx520_rm_ipl_port_driver;

// The DIP rows shared by EFRM, ERM and FRM.
constexpr int32_t VX520_RM_DIP_COUNT = 10;
extern const dip_row vx520_rm_dip_rows[VX520_RM_DIP_COUNT];
// The local bit table of ERM, which FRM shares.
extern const BitEntry vx520_erm_bits[];

// The remote bit tables, by (local family, remote kind).
extern const BitEntry vx520_efrm_rm_bits_for_efrm[];
extern const BitEntry vx520_efrm_rm_bits_for_erm[];
extern const BitEntry vx520_efrm_rm_bits_for_fl1_f2rm[];
extern const BitEntry vx520_efrm_rm_bits_for_fl2_f2rm[];
extern const BitEntry vx520_efrm_rm_bits_for_others[];
extern const BitEntry vx520_frm_rm_bits_for_efrm[];
extern const BitEntry vx520_frm_rm_bits_for_erm[];
extern const BitEntry vx520_frm_rm_bits_for_fl1_f2rm[];
extern const BitEntry vx520_frm_rm_bits_for_fl2_f2rm[];
extern const BitEntry vx520_frm_rm_bits_for_others[];
extern const BitEntry vx520_f2rm_rm_a_bits_for_efrm[];
extern const BitEntry vx520_f2rm_rm_a_bits_for_fl1_f2rm[];
extern const BitEntry vx520_f2rm_rm_a_bits_for_fl2_f2rm[];
extern const BitEntry vx520_f2rm_rm_a_bits_for_others[];
extern const BitEntry vx520_f2rm_rm_b_bits_for_efrm[];
extern const BitEntry vx520_f2rm_rm_b_bits_for_fl1_f2rm[];
extern const BitEntry vx520_f2rm_rm_b_bits_for_fl2_f2rm[];
extern const BitEntry vx520_f2rm_rm_b_bits_for_others[];
