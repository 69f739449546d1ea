// The VLAN access list of the remote-managed and switch modules, in its list
// form (what the modules keep and send) and its text form (what the operator
// writes: "10,20-30,4000").
//
// List entries are 2 or 4 bytes.  A first byte of 0x10 or more makes a 2-byte
// entry: VID = (b0 & 0x0F) << 8 | b1, count = b0 >> 4 (1-15).  A first byte
// below 0x10 makes a 4-byte entry: VID = b0 << 8 | b1, count = b2 << 8 | b3,
// for ranges of 16 VIDs and more.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest text and list the converters take: the sizes of the fields
// the drivers keep them in (the text with its terminator).
constexpr size_t RM_VID_TEXT_MAX = 192;
constexpr size_t RM_VID_LIST_MAX = 192;
constexpr int RM_VID_MAX = 4095;

// Converts text into list[0 .. list_size).  Answers the number of list bytes
// written; 0 when the text is invalid (longer than RM_VID_TEXT_MAX, anything
// but digits, ',' and '-', a VID of 0 or above 4095, a range that does not
// rise) or its list would not fit.  An empty text also answers 0.
int RmAccVidStringToList(uint8_t *list, size_t list_size, const char *text);

// Writes the text of the n list bytes into text[0 .. text_size): single VIDs
// and first-last ranges, separated by commas.  n = 0 leaves the text as it
// is.  Answers 0, or -1 when the list is invalid (a cut entry, a count of 0,
// VID 0, a range past 4095; the text is then "") or its text would not fit
// (the text then ends with the last whole entry that fits, and the cut is
// logged).
int RmAccVidListtoString(const uint8_t *list, char *text, size_t n, size_t text_size);

// The entry at list[at] of the n list bytes: its size in bytes (2 or 4)
// with its first VID and count, or 0 at the end of the list and for an entry
// that is cut, empty, starts at VID 0 or reaches past VID 4095.
size_t rm_vid_list_entry(const uint8_t *list, size_t n, size_t at, int *first, int *count);

// Whether vid lies in one of the entries of the n list bytes; entries past
// a malformed one are not looked at.
bool rm_vid_list_has(const uint8_t *list, size_t n, int vid);
