// Decoders of traced remote-management frames: after the tracer's hex dump
// each turns one frame into readable debug log lines.  They read only the
// traced bytes; a field that claims more bytes than were traced ends the
// text with "(frame truncated)".  rm_decode (declared in rm.h) picks the
// decoder by trace category.
#pragma once

#include <cstdint>

struct element;

void rm_decode_blk_cfg(element *slot, const uint8_t *frame, int length);
void rm_decode_loss_gain(element *slot, const uint8_t *frame, int length);
void rm_decode_perf_mon(element *slot, const uint8_t *frame, int length);
void rm_decode_user_port_ir(element *slot, const uint8_t *frame, int length);
void rm_decode_vlan_acc_control(element *slot, const uint8_t *frame, int length);
void rm_decode_link_aggr(element *slot, const uint8_t *frame, int length);
void rm_decode_flow_cfg(element *slot, const uint8_t *frame, int length);
void rm_decode_vlan_tran(element *slot, const uint8_t *frame, int length);
void rm_decode_cos_dscp_prio(element *slot, const uint8_t *frame, int length);
void rm_decode_smart_loopback(element *slot, const uint8_t *frame, int length);
void rm_decode_cable_test(element *slot, const uint8_t *frame, int length);
void rm_decode_vkr(element *slot, const uint8_t *frame, int length);
void rm_decode_iometrix(element *slot, const uint8_t *frame, int length);
// Keeps the valid mask of the last GET 26 for the next GET 27 (poller
// thread only).
void rm_decode_hc_stats(element *slot, const uint8_t *frame, int length);
void rm_decode_stats(element *slot, const uint8_t *frame, int length);
void rm_decode_flow_counters(element *slot, const uint8_t *frame, int length);
void rm_decode_eep(element *slot, const uint8_t *frame, int length);
void rm_decode_talk(element *slot, const uint8_t *frame, int length);

// Forgets the kept GET 26 mask (tests).
void rm_decode_forget_hc_mask(void);
