// The poller's side of the element tree: its thread marker and state words,
// detection, plug-in, polling and plug-out, and the walks over a tree.
//
// Threads: everything but the state readers runs on the poller thread (or a
// test thread marked as the poller) against poller_tree.
#pragma once

#include "libhearth/timing.h"
#include "sbtd/core/element.h"

#include <cstdint>

// Detection flags.
enum : int {
    DETECT_HARDWARE = 1,   // ask the hardware
    DETECT_PRESENT = 2,    // force present
    DETECT_FORCE_IDC = 4,  // force the board id
};

// Marks (or unmarks) the calling thread as the poller thread.
void mark_poller_thread(bool on);

// ---- poller state ------------------------------------------------------------------

// Nonzero while no poller runs after start-up: settings are only stored.
int loading_config(void);
// The NM module's uplink ports with link (bit n-1 for port n).
void mark_nm_link(uint32_t mask);
// Hundredths of a second since start-up.
uint32_t get_sys_uptime(void);

// done = 1 while no poller thread runs, 0 while it runs, -1 after shutdown;
// 0 before start-up.  Its done word is read without the mutex: use
// poller_done_word and set_poller_done_word.
extern completion poller_done;
int poller_done_word(void);
void set_poller_done_word(int value);
// Nonzero until the discovery pass has finished.
int FirstPollThrough(void);
void set_first_poll_done(int done);
// The uptime of start-up, and the NM uplink mask and its change flag (read
// and cleared at once).
void set_start_uptime(void);
uint32_t nm_link_mask(void);
int take_nm_link_change(void);

// ---- detection, plug-in, polling, plug-out ----------------------------------------------

element *detect_element_sequence_with_loc(element *parent, element *remote_parent, uint32_t type, int32_t id,
                                          int32_t idc, int32_t variant, int flags, element *sibling);
element *detect_element_sequence(element *parent, uint32_t type, int32_t id);
element *force_detect_chassis(int32_t idc);
// Whether the count slots to me's left hold no module of their own (other
// than me's virtual slots); logs the refusal.
bool siblings_fit(element *me, int32_t count);
// Whether the count slots to me's left exist at all.  A wide module whose
// span does not exist stays out (its plug-in fails before it places any
// virtual slot) and says so once: see first_said.
bool span_exists(const element *me, int32_t count);
// True only the first time the condition is said of e's position and board
// while it holds: for lines of a module that stays out, whose plug-in is
// tried every pass.  It ends when that board leaves the position (found
// empty or holding another board), so each arrival says it again.
bool first_said(const element *e, const char *condition);
// Ends, unsaid, what first_said holds of e's board: true when it held.
bool said_over(const element *e, const char *condition);
// Records that slot id, in me's span, holds a module of its own: once it is
// free, me is plugged in again to take it.
void span_held(element *me, int32_t id);
// Places a virtual slot of me at id: the element, or NULL (also when a
// module of its own holds that slot).
// Whether slot id beside me holds a module of its own (plugged in, or there
// and refused): no virtual slot of me goes there.
bool sibling_slot_taken(element *me, int32_t id);
element *detect_element_sibling(element *me, int32_t id, int32_t idc, int32_t variant, int flags);
element *detect_remote_element_sequence(element *parent);
void detect_element(element *e, int flags, int32_t idc);
void zbt_default_detect(element *e, int flags, int forced_idc);
void setup_and_plugin(element *e, int cold, int flags, element *sibling);
void plugin_element(element *e, int cold);

// ---- modules an exchange found gone ------------------------------------------------------
//
// A module pulled while exchanges with it are due (the rest of its plug-in,
// its ports' plug-ins and polls, a replay of its settings) would hold the
// poller one transport time-out per exchange before detection sees it gone.
// The first failed exchange asks whether the module still answers at its
// position; one that does not is marked gone, and the rest of its work is
// skipped: its settings stay stored for its return.  Detection takes it
// out; one found there after all is announced again, which replays what
// was skipped, or plugged in again when the mark cut its plug-in short.  A
// remote unit behind a module that still answers is gone when that module
// says its far end is; it takes writes again, every stored one, once the
// module says the far end is back.

// The element that stands for e's module at its position: a port's slot, a
// virtual slot's wide module, the local module that carries a remote unit;
// NULL for a chassis.
element *module_of(element *e);
// The remote unit (remote slot) e is or belongs to, or NULL.
element *remote_unit_of(element *e);
// What the local module carrying the remote unit says of its far end now
// (its driver's far_end): 1 there, 0 gone, -1 cannot tell.
int far_end_of(element *unit);
// Whether e's module, or the remote unit e belongs to, was marked gone:
// exchanges with it are skipped.
bool module_gone(element *e);
// After a failed exchange with e: true when e's module is gone (marked now,
// said once, or before), or its local module answers and says the remote
// unit e belongs to is gone; false while it answers or nothing tells.
bool module_left(element *e);
// Whether the poller leaves e's poll this pass: its module is gone, or e is
// a virtual slot whose wide module no longer answers at its position.
bool module_skipped(element *e);

// ---- walks -----------------------------------------------------------------------------

typedef void (*element_fn)(element *e, void *arg);
// Every element of the tree: per chassis its slots, each slot after its
// ports, the chassis after its slots.  The callback may not unlink its
// element.
void for_each_element(element_tree *tree, element_fn fn, void *arg);
// Plugs out and frees the live tree's root chassis with all below it.
void free_poller_tree_root(int cold);
// Runs a pending post_restore operation of the element.
void exec_post_restore_hook(element *e, void *arg);
// arg is an int: set to 1 when the element's loader is loading.
void loader_session_active(element *e, void *busy);
