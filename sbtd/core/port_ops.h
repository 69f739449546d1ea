// The port operation table: port-level objects and the read-only status the
// poller, the traps and the table writers use.  A port takes its PortOps
// from its port_driver; drivers copy default_port_ops and replace members
// by name.
//
// Shapes as in slot_ops.h; read-only members (port_read_fn) answer a result
// code besides the value.  The callers' buffers: vendor, serial number and
// revision 51, WavelengthX 151, TrapErrorInfo and CableTestResult 256,
// statistics 520 bytes.
//
// Every member is mandatory (assert_PortOps) but 140, 141, 169 and 170; the
// store reaches those through its tags as well, so every table fills them.
#pragma once

#include "sbtd/core/ddiag_result.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_rows.h"

// The block, its counter area and the static_assert below all take their size from this constant.
// getStats receives a bare pointer without a length, so a change here has to reach the buffers its
// callers supply as well.
constexpr int PORT_STATS_SIZE = 520;  // 8-byte head, 512 bytes of counters

// The statistics block of a port (history.stats), allocated with malloc.
struct port_stats {
    // head sits at offset 0, so counters starts at byte 8. That 8 is written a second time in the
    // size of counters; widening head alone, say to 16, gives 16 + 512 = 528 bytes and stops the
    // build at the static_assert.
    uint8_t head[8];
    // 520 - 8 = 512 elements, the last one at byte 519 of the block. Both members are byte arrays,
    // so the struct has alignment 1 and no padding, and a plain uint8_t buffer of PORT_STATS_SIZE
    // bytes has the same layout.
    uint8_t counters[PORT_STATS_SIZE - 8];
};
// Ties the type to the raw buffer of getStats. The compiler cannot compare the two by itself,
// because a uint8_t pointer carries no size.
static_assert(sizeof(port_stats) == PORT_STATS_SIZE);

// The underlying type is int32_t to match the value the getters write. The groups share one
// unscoped enum and their numbers overlap: 4 is PORT_LINK_UP from getLink but PORT_SPEED_1G from
// getSpeed, and 2 is PORT_LINK_NO_SIGNAL, LINKED_YES and PORT_OPERATIONAL. The compiler accepts a
// constant of the wrong group, so compare a value just with the group of the getter it came from.
enum : int32_t {
    PORT_LINK_OTHER = 1,          // getLink
    PORT_LINK_NO_SIGNAL = 2,
    PORT_LINK_SIGNAL_DETECT = 3,
    PORT_LINK_UP = 4,
    // This is numerically above PORT_LINK_UP. A test for link >= PORT_LINK_UP accepts both 4 and
    // 5, while a test for equality accepts 4 alone, so the two forms are not interchangeable.
    PORT_LINK_LOCK = 5,
    // The speeds are codes, not rates: 10G is just one above 1G, so arithmetic on them says
    // nothing about bandwidth. The speed 4 of default_gport_ops is this constant.
    PORT_SPEED_1G = 4,            // getSpeed
    PORT_SPEED_10G = 5,
    // The one negative constant here, and the reason the enum needs a signed type. Passed through
    // a uint32_t it would read 4294867296 and no longer compare equal as a signed number of wider
    // type.
    PORT_NO_REFLECTION = -100000,
    // The no value is 1, not 0, so both answers are nonzero and a bare truth test would take
    // LINKED_NO for yes. Compare with LINKED_YES by name.
    LINKED_NO = 1,                // getLinked
    LINKED_YES = 2,
    // As with getLinked, both answers are nonzero: compare with PORT_OPERATIONAL instead of
    // testing the value for truth.
    PORT_NOT_OPERATIONAL = 1,     // getOperational
    PORT_OPERATIONAL = 2,
};

// The number behind a member is its position counted from 0, so the table holds 266 pointers, 0 to
// 265. Many neighbours share one type; a member inserted in the middle would shift a positional
// initialiser without a compile error and make the later numbers wrong. Replacing by name does not
// depend on the order. The nullptr defaults give assert_PortOps something definite to find when a
// table leaves a member out.
struct PortOps {
    // The read-only shape, as in default_port_get_present below: the value goes out through an
    // int32_t pointer and the returned int is the result code. There is no get_op, so a caller
    // cannot ask for a particular kind of reading. Look at the code before using the value.
    port_read_fn getPresent = nullptr;                                        // 0
    port_read_fn getLink = nullptr;                                           // 1
    port_read_fn getPortCode = nullptr;                                       // 2
    port_read_fn getType = nullptr;                                           // 3
    port_read_fn getRxActivity = nullptr;                                     // 4
    port_read_fn getTxActivity = nullptr;                                     // 5
    port_read_fn getErrorActivity = nullptr;                                  // 6
    // The text shape writes into a buffer of the caller, with its capacity in size. The capacities
    // differ from member to member, so an implementation has to go by the size it is given and not
    // by a length that suits another text member.
    text_fn getTrapErrorInfo = nullptr;                                       // 7
    port_read_fn getCollisionActivity = nullptr;                              // 8
    port_read_fn getConnector = nullptr;                                      // 9
    port_read_fn getMedium = nullptr;                                         // 10
    // This and the next two members are called with 51-byte buffers. Text stored with a
    // terminating zero therefore has room for 50 characters, and a longer module string has to be
    // cut.
    text_fn getVendorInfo = nullptr;                                          // 11
    text_fn getSerialNumber = nullptr;                                        // 12
    text_fn getRevision = nullptr;                                            // 13
    port_read_fn getWavelength = nullptr;                                     // 14
    // A separate text member beside the integer getWavelength, with its own larger buffer.
    // Replacing one of the two in a driver leaves the other at its default, so check both when a
    // module reports its wavelength differently.
    text_fn getWavelengthX = nullptr;                                         // 15
    // The shape of the writable objects' getters: get_op comes in as a third argument.
    // port_not_supported_value takes the same get_op together with an admin and an oper value, so
    // an implementation has to pass it on unchanged when it delegates.
    csl_get_int_fn getNominalBitRate = nullptr;                               // 16
    // The setter shape: the new value is passed by value, with a set_op, and the returned int
    // tells how it went. A getter and its setter are separate pointers; a driver that replaces one
    // should check that the other still works on the same setting, or a value written may not be
    // the value read back.
    csl_set_int_fn setNominalBitRate = nullptr;                               // 17
    csl_get_int_fn getDuplex = nullptr;                                       // 18
    csl_set_int_fn setDuplex = nullptr;                                       // 19
    csl_get_int_fn getLoopback = nullptr;                                     // 20
    csl_set_int_fn setLoopback = nullptr;                                     // 21
    csl_get_int_fn getRemoteLoopback = nullptr;                               // 22
    csl_set_int_fn setRemoteLoopback = nullptr;                               // 23
    csl_get_int_fn getEnable = nullptr;                                       // 24
    csl_set_int_fn setEnable = nullptr;                                       // 25
    // Three functions declared below fit this member: default_port_get_speed,
    // default_gport_get_speed and port_get_not_supported_Speed. The choice does not touch
    // setSpeed, which has to be chosen to match.
    csl_get_int_fn getSpeed = nullptr;                                        // 26
    csl_set_int_fn setSpeed = nullptr;                                        // 27
    csl_get_int_fn getAutoNegotiation = nullptr;                              // 28
    csl_set_int_fn setAutoNegotiation = nullptr;                              // 29
    // For modules whose switches decide this for all ports at once, bothport_get_lin and
    // bothport_set_lin fit here and in the next member. Install them as a pair so that reading and
    // writing follow the same rule.
    csl_get_int_fn getLIN = nullptr;                                          // 30
    csl_set_int_fn setLIN = nullptr;                                          // 31
    csl_get_int_fn getZoneIfIndex = nullptr;                                  // 32
    csl_set_int_fn setZoneIfIndex = nullptr;                                  // 33
    csl_get_int_fn getAging = nullptr;                                        // 34
    csl_set_int_fn setAging = nullptr;                                        // 35
    csl_get_int_fn getFlowControl = nullptr;                                  // 36
    csl_set_int_fn setFlowControl = nullptr;                                  // 37
    csl_get_int_fn getSelectLink = nullptr;                                   // 38
    csl_set_int_fn setSelectLink = nullptr;                                   // 39
    csl_get_int_fn getThreshold = nullptr;                                    // 40
    csl_set_int_fn setThreshold = nullptr;                                    // 41
    csl_get_int_fn getThresholdAction = nullptr;                              // 42
    csl_set_int_fn setThresholdAction = nullptr;                              // 43
    csl_get_int_fn getLinkMatch = nullptr;                                    // 44
    csl_set_int_fn setLinkMatch = nullptr;                                    // 45
    csl_get_int_fn getMDIPinout = nullptr;                                    // 46
    csl_set_int_fn setMDIPinout = nullptr;                                    // 47
    csl_get_int_fn getFCRecv = nullptr;                                       // 48
    csl_set_int_fn setFCRecv = nullptr;                                       // 49
    csl_get_int_fn getFCSend = nullptr;                                       // 50
    csl_set_int_fn setFCSend = nullptr;                                       // 51
    csl_get_int_fn getAutoNegWait = nullptr;                                  // 52
    csl_set_int_fn setAutoNegWait = nullptr;                                  // 53
    // Members 54 to 59 go together as chassis, slot and port. Two sets of getters are declared for
    // them, the default_port_get_rm_ ones and the not-supported ones; a table should take all
    // three from the same set, since one part of such an address is of no use without the others.
    csl_get_int_fn getRMChassis = nullptr;                                    // 54
    csl_set_int_fn setRMChassis = nullptr;                                    // 55
    csl_get_int_fn getRMSlot = nullptr;                                       // 56
    csl_set_int_fn setRMSlot = nullptr;                                       // 57
    csl_get_int_fn getRMPort = nullptr;                                       // 58
    csl_set_int_fn setRMPort = nullptr;                                       // 59
    // An uneven pair: the getter has the read-only shape without get_op, while setClearType takes
    // a set_op like the other integer setters. A getter written in the usual three-argument form
    // will not compile here.
    port_read_fn getClearType = nullptr;                                      // 60
    csl_set_int_fn setClearType = nullptr;                                    // 61
    csl_get_int_fn getAmpGain = nullptr;                                      // 62
    csl_set_int_fn setAmpGain = nullptr;                                      // 63
    csl_get_int_fn getAmpOutputPwr = nullptr;                                 // 64
    csl_set_int_fn setAmpOutputPwr = nullptr;                                 // 65
    // Minimum, maximum and step size have getters alone, though with the get_op shape of writable
    // objects. There is no setter to provide for them in a driver table.
    csl_get_int_fn getAmpGainMinimum = nullptr;                               // 66
    csl_get_int_fn getAmpGainMaximum = nullptr;                               // 67
    csl_get_int_fn getAmpGainStepSize = nullptr;                              // 68
    csl_get_int_fn getToggleMode = nullptr;                                   // 69
    csl_set_int_fn setToggleMode = nullptr;                                   // 70
    csl_get_int_fn getTransmitUnmapped = nullptr;                             // 71
    csl_set_int_fn setTransmitUnmapped = nullptr;                             // 72
    csl_get_int_fn getMappingType = nullptr;                                  // 73
    csl_set_int_fn setMappingType = nullptr;                                  // 74
    csl_get_int_fn getI2CSpeed = nullptr;                                     // 75
    csl_set_int_fn setI2CSpeed = nullptr;                                     // 76
    csl_get_int_fn getProto = nullptr;                                        // 77
    csl_set_int_fn setProto = nullptr;                                        // 78
    csl_get_int_fn getPreambleLen = nullptr;                                  // 79
    csl_set_int_fn setPreambleLen = nullptr;                                  // 80
    csl_get_int_fn getPreferred = nullptr;                                    // 81
    csl_set_int_fn setPreferred = nullptr;                                    // 82
    csl_get_int_fn getCountersState = nullptr;                                // 83
    csl_set_int_fn setCountersState = nullptr;                                // 84
    csl_get_int_fn getCrossConnect = nullptr;                                 // 85
    csl_set_int_fn setCrossConnect = nullptr;                                 // 86
    csl_get_int_fn getErrorSelect = nullptr;                                  // 87
    csl_set_int_fn setErrorSelect = nullptr;                                  // 88
    // An octet string getter with no setter behind it. The value goes out through a
    // MIB_OctetString pointer instead of an int32_t pointer, so the integer not-supported getters
    // do not fit; port_get_octet_not_supported does.
    csl_get_octets_fn getProtoCapabilities = nullptr;                         // 89
    // Members 90 to 92 are read-only status without get_op. getLinked and getOperational answer
    // with the 1 and 2 constants defined above.
    port_read_fn getChanged = nullptr;                                        // 90
    port_read_fn getLinked = nullptr;                                         // 91
    port_read_fn getOperational = nullptr;                                    // 92
    csl_get_octets_fn getValue = nullptr;                                     // 93
    // Members 94 and 95 are a pair of octet strings, and 96 is a further getter with no setter. A
    // driver that changes which advertisements can be set should look at all three, since nothing
    // in the table keeps them in step.
    csl_get_octets_fn getAutoNegAd = nullptr;                                 // 94
    csl_set_octets_fn setAutoNegAd = nullptr;                                 // 95
    csl_get_octets_fn getAutoNegEditable = nullptr;                           // 96
    csl_get_int_fn getRedundantTxMode = nullptr;                              // 97
    csl_set_int_fn setRedundantTxMode = nullptr;                              // 98
    csl_get_int_fn getSniffer = nullptr;                                      // 99
    csl_set_int_fn setSniffer = nullptr;                                      // 100
    port_read_fn getRevertive = nullptr;                                      // 101
    csl_get_int_fn getCableLen = nullptr;                                     // 102
    csl_set_int_fn setCableLen = nullptr;                                     // 103
    csl_get_int_fn getTermination = nullptr;                                  // 104
    csl_set_int_fn setTermination = nullptr;                                  // 105
    csl_get_int_fn getVlanTagAction = nullptr;                                // 106
    csl_set_int_fn setVlanTagAction = nullptr;                                // 107
    csl_get_int_fn getVlanTagVid = nullptr;                                   // 108
    csl_set_int_fn setVlanTagVid = nullptr;                                   // 109
    csl_get_int_fn getVlanTagPriority = nullptr;                              // 110
    csl_set_int_fn setVlanTagPriority = nullptr;                              // 111
    csl_get_int_fn getSmartLoopbackAction = nullptr;                          // 112
    csl_set_int_fn setSmartLoopbackAction = nullptr;                          // 113
    csl_get_int_fn getSmartLoopbackSwap = nullptr;                            // 114
    csl_set_int_fn setSmartLoopbackSwap = nullptr;                            // 115
    // An octet string pair inside a run of integer members. The setter takes its string through a
    // pointer to const, so an implementation may read it but not change it in place.
    csl_get_octets_fn getSmartLoopbackMac = nullptr;                          // 116
    csl_set_octets_fn setSmartLoopbackMac = nullptr;                          // 117
    csl_get_int_fn getSmartLoopbackVid = nullptr;                             // 118
    csl_set_int_fn setSmartLoopbackVid = nullptr;                             // 119
    csl_get_octets_fn getVkrDa = nullptr;                                     // 120
    csl_set_octets_fn setVkrDa = nullptr;                                     // 121
    csl_get_int_fn getVkrDaType = nullptr;                                    // 122
    csl_set_int_fn setVkrDaType = nullptr;                                    // 123
    csl_get_octets_fn getVkrSa = nullptr;                                     // 124
    csl_set_octets_fn setVkrSa = nullptr;                                     // 125
    csl_get_int_fn getVkrSaType = nullptr;                                    // 126
    csl_set_int_fn setVkrSaType = nullptr;                                    // 127
    csl_get_octets_fn getVkrTag = nullptr;                                    // 128
    csl_set_octets_fn setVkrTag = nullptr;                                    // 129
    csl_get_int_fn getVkrTagType = nullptr;                                   // 130
    csl_set_int_fn setVkrTagType = nullptr;                                   // 131
    csl_get_octets_fn getVkrPattern = nullptr;                                // 132
    csl_set_octets_fn setVkrPattern = nullptr;                                // 133
    csl_get_int_fn getVkrPatternType = nullptr;                               // 134
    csl_set_int_fn setVkrPatternType = nullptr;                               // 135
    csl_get_int_fn getVkrFrameSize = nullptr;                                 // 136
    csl_set_int_fn setVkrFrameSize = nullptr;                                 // 137
    csl_get_int_fn getVkrFrameSizeType = nullptr;                             // 138
    csl_set_int_fn setVkrFrameSizeType = nullptr;                             // 139
    // The getter and setter of this count use uint32_t, because large counts do not fit in
    // int32_t: 3000000000 would come back as -1294967296. assert_PortOps does not stop on these
    // two members, so a table that leaves them empty passes the check; they have to be filled with
    // care, from the uint32_t functions below if the port lacks the feature.
    csl_get_uint_fn getVkrFrameCount = nullptr;                               // 140
    csl_set_uint_fn setVkrFrameCount = nullptr;                               // 141
    csl_get_int_fn getVkrFrameCountType = nullptr;                            // 142
    csl_set_int_fn setVkrFrameCountType = nullptr;                            // 143
    csl_get_int_fn getVkrInterPacketGap = nullptr;                            // 144
    csl_set_int_fn setVkrInterPacketGap = nullptr;                            // 145
    csl_get_int_fn getVkrAction = nullptr;                                    // 146
    csl_set_int_fn setVkrAction = nullptr;                                    // 147
    csl_get_octets_fn getTrafficGenDa = nullptr;                              // 148
    csl_set_octets_fn setTrafficGenDa = nullptr;                              // 149
    csl_get_int_fn getTrafficGenDaType = nullptr;                             // 150
    csl_set_int_fn setTrafficGenDaType = nullptr;                             // 151
    csl_get_octets_fn getTrafficGenSa = nullptr;                              // 152
    csl_set_octets_fn setTrafficGenSa = nullptr;                              // 153
    csl_get_int_fn getTrafficGenSaType = nullptr;                             // 154
    csl_set_int_fn setTrafficGenSaType = nullptr;                             // 155
    csl_get_octets_fn getTrafficGenTag = nullptr;                             // 156
    csl_set_octets_fn setTrafficGenTag = nullptr;                             // 157
    csl_get_int_fn getTrafficGenTagType = nullptr;                            // 158
    csl_set_int_fn setTrafficGenTagType = nullptr;                            // 159
    csl_get_octets_fn getTrafficGenPattern = nullptr;                         // 160
    csl_set_octets_fn setTrafficGenPattern = nullptr;                         // 161
    // A read-only limit placed between the pattern and its type. It has no get_op, unlike its
    // neighbours, so it needs the two-argument not-supported getter.
    port_read_fn getTrafficGenMaxPattern = nullptr;                           // 162
    csl_get_int_fn getTrafficGenPatternType = nullptr;                        // 163
    csl_set_int_fn setTrafficGenPatternType = nullptr;                        // 164
    csl_get_int_fn getTrafficGenFrameSize = nullptr;                          // 165
    csl_set_int_fn setTrafficGenFrameSize = nullptr;                          // 166
    csl_get_int_fn getTrafficGenFrameSizeType = nullptr;                      // 167
    csl_set_int_fn setTrafficGenFrameSizeType = nullptr;                      // 168
    // Unsigned like the other frame count at 140 and 141, and likewise passed over by
    // assert_PortOps. The int32_t functions do not fit here.
    csl_get_uint_fn getTrafficGenFrameCount = nullptr;                        // 169
    csl_set_uint_fn setTrafficGenFrameCount = nullptr;                        // 170
    csl_get_int_fn getTrafficGenFrameCountType = nullptr;                     // 171
    csl_set_int_fn setTrafficGenFrameCountType = nullptr;                     // 172
    csl_get_int_fn getTrafficGenInterPacketGap = nullptr;                     // 173
    csl_set_int_fn setTrafficGenInterPacketGap = nullptr;                     // 174
    csl_get_int_fn getTrafficGenAction = nullptr;                             // 175
    csl_set_int_fn setTrafficGenAction = nullptr;                             // 176
    csl_get_octets_fn getTrafficGenHeaders = nullptr;                         // 177
    csl_set_octets_fn setTrafficGenHeaders = nullptr;                         // 178
    // Read-only, as getTrafficGenMaxPattern is: no setter and no get_op.
    port_read_fn getTrafficGenMaxHeaders = nullptr;                           // 179
    csl_get_int_fn getPerfMonAction = nullptr;                                // 180
    csl_set_int_fn setPerfMonAction = nullptr;                                // 181
    csl_get_int_fn getPerfMonSize = nullptr;                                  // 182
    csl_set_int_fn setPerfMonSize = nullptr;                                  // 183
    csl_get_int_fn getPerfMonDuration = nullptr;                              // 184
    csl_set_int_fn setPerfMonDuration = nullptr;                              // 185
    csl_get_int_fn getLossGainAction = nullptr;                               // 186
    csl_set_int_fn setLossGainAction = nullptr;                               // 187
    csl_get_int_fn getLossGainInterval = nullptr;                             // 188
    csl_set_int_fn setLossGainInterval = nullptr;                             // 189
    // The test is spread over two kinds of member: status and its setter are integers with an
    // operation argument, while the result comes out as text in a caller's buffer. A driver that
    // supports the test has to replace all three.
    csl_get_int_fn getCableTestStatus = nullptr;                              // 190
    csl_set_int_fn setCableTestStatus = nullptr;                              // 191
    text_fn getCableTestResult = nullptr;                                     // 192
    port_read_fn getSupportsEnsk = nullptr;                                   // 193
    port_read_fn getSupportsEfm = nullptr;                                    // 194
    csl_get_int_fn getTunableChannelFreq = nullptr;                           // 195
    csl_set_int_fn setTunableChannelFreq = nullptr;                           // 196
    csl_get_int_fn getAttenuation = nullptr;                                  // 197
    csl_set_int_fn setAttenuation = nullptr;                                  // 198
    csl_get_int_fn getMapWithIfIndex = nullptr;                               // 199
    csl_set_int_fn setMapWithIfIndex = nullptr;                               // 200
    csl_get_int_fn getRefresh = nullptr;                                      // 201
    csl_set_int_fn setRefresh = nullptr;                                      // 202
    csl_get_int_fn getAccControlActionUntag = nullptr;                        // 203
    csl_set_int_fn setAccControlActionUntag = nullptr;                        // 204
    csl_get_int_fn getAccControlActionTag = nullptr;                          // 205
    csl_set_int_fn setAccControlActionTag = nullptr;                          // 206
    // This text shape differs from text_fn. The getter hands out a pointer and a length instead of
    // filling a buffer of the caller, so a caller should go by the length; nothing in the shape
    // promises a terminating zero.
    csl_get_text_fn getAccControlVidList = nullptr;                           // 207
    // The setter takes the text with an explicit length and a set_op. An implementation should use
    // the length and not search for the end of the string.
    csl_set_text_fn setAccControlVidList = nullptr;                           // 208
    csl_get_text_fn getVidList = nullptr;                                     // 209
    csl_set_text_fn setVidList = nullptr;                                     // 210
    csl_get_int_fn getVid = nullptr;                                          // 211
    csl_set_int_fn setVid = nullptr;                                          // 212
    csl_get_int_fn getPriority = nullptr;                                     // 213
    csl_set_int_fn setPriority = nullptr;                                     // 214
    csl_get_int_fn getEgressTagAction = nullptr;                              // 215
    csl_set_int_fn setEgressTagAction = nullptr;                              // 216
    // Unlike getProtoCapabilities, the egress and ingress capabilities have setters as well, so a
    // table has to supply both directions for these octet strings.
    csl_get_octets_fn getEgressTagCapability = nullptr;                       // 217
    csl_set_octets_fn setEgressTagCapability = nullptr;                       // 218
    csl_get_int_fn getIngressTagAction = nullptr;                             // 219
    csl_set_int_fn setIngressTagAction = nullptr;                             // 220
    csl_get_octets_fn getIngressTagCapability = nullptr;                      // 221
    csl_set_octets_fn setIngressTagCapability = nullptr;                      // 222
    port_read_fn getChannel = nullptr;                                        // 223
    csl_get_int_fn getOamAdminState = nullptr;                                // 224
    csl_set_int_fn setOamAdminState = nullptr;                                // 225
    // The oper state is an octet string with no setter, whereas the admin state before it is an
    // integer pair. The two cannot share an implementation.
    csl_get_octets_fn getOamOperState = nullptr;                              // 226
    csl_get_int_fn getHasSgmiiPhy = nullptr;                                  // 227
    csl_set_int_fn setHasSgmiiPhy = nullptr;                                  // 228
    // The array shape fills a MIB_Array and takes no get_op. It is neither the octet string shape
    // nor the integer one; 229 and 239 are the two members that use it.
    read_array_fn getPrbsGenPatternCaps = nullptr;                            // 229
    csl_get_int_fn getPrbsGenPatternIndex = nullptr;                          // 230
    csl_set_int_fn setPrbsGenPatternIndex = nullptr;                          // 231
    port_read_fn getPrbsGenDurationMax = nullptr;                             // 232
    csl_get_int_fn getPrbsGenDuration = nullptr;                              // 233
    csl_set_int_fn setPrbsGenDuration = nullptr;                              // 234
    csl_get_int_fn getPrbsGenAction = nullptr;                                // 235
    csl_set_int_fn setPrbsGenAction = nullptr;                                // 236
    // Status and progress are read-only and separate from the action, which has its own getter and
    // setter. A driver that starts a run through setPrbsGenAction therefore has to report how it
    // goes through these two members.
    port_read_fn getPrbsGenStatus = nullptr;                                  // 237
    port_read_fn getPrbsGenProgress = nullptr;                                // 238
    read_array_fn getPrbsCheckPatternCaps = nullptr;                          // 239
    csl_get_int_fn getPrbsCheckPatternIndex = nullptr;                        // 240
    csl_set_int_fn setPrbsCheckPatternIndex = nullptr;                        // 241
    port_read_fn getPrbsCheckDurationMax = nullptr;                           // 242
    csl_get_int_fn getPrbsCheckDuration = nullptr;                            // 243
    csl_set_int_fn setPrbsCheckDuration = nullptr;                            // 244
    csl_get_int_fn getPrbsCheckAction = nullptr;                              // 245
    csl_set_int_fn setPrbsCheckAction = nullptr;                              // 246
    // The checker has the same status and progress members as the generator, plus an error count.
    // That count is a signed int32_t, so an implementation must keep it within 2147483647.
    port_read_fn getPrbsCheckStatus = nullptr;                                // 247
    port_read_fn getPrbsCheckProgress = nullptr;                              // 248
    port_read_fn getPrbsCheckErrors = nullptr;                                // 249
    csl_get_int_fn getPrbsCheckUpdateFreq = nullptr;                          // 250
    csl_set_int_fn setPrbsCheckUpdateFreq = nullptr;                          // 251
    // Takes a complete row through a pointer to const instead of one value, so the columns arrive
    // together in one call. The table has no getter for the row. The type is spelled out here
    // because no shared shape has these arguments.
    int (*setChannelRow)(element *e, const OsaChannelRow *row, int set_op) = nullptr;  // 252
    csl_get_int_fn getRxAttenu = nullptr;                                     // 253
    csl_set_int_fn setRxAttenu = nullptr;                                     // 254
    csl_get_int_fn getTxAttenu = nullptr;                                     // 255
    csl_set_int_fn setTxAttenu = nullptr;                                     // 256
    csl_get_int_fn getPumpPwr = nullptr;                                      // 257
    csl_set_int_fn setPumpPwr = nullptr;                                      // 258
    // A read-only value in the two-argument shape. It is signed, so a negative number is an
    // ordinary possible answer and must not be taken for an error; failure is told by the result
    // code.
    port_read_fn getReflection = nullptr;                                     // 259
    // Reads length bytes from the given page and offset into buf. The caller chooses length and
    // must supply a buffer at least that large, since no separate capacity is passed.
    int (*getPluggablesData)(element *e, int page, int offset, uint8_t *buf, int length) = nullptr;// 260
    // The write counterpart, with the same page, offset and length but a const source. It has no
    // set_op, so a call cannot be marked as a trial or as a particular kind of write in the way of
    // the csl setters.
    int (*setPluggablesData)(element *e, int page, int offset, const uint8_t *data, int length) = nullptr;// 261
    // Returns nothing, so whatever the caller learns, a failure included, has to be in the
    // ddiag_result it supplied.
    void (*getDDiag)(element *e, ddiag_result *result) = nullptr;             // 262
    // This and getRxBeaconing have no output pointer: the returned int is all the caller gets. Do
    // not read it as the result code of the port_read_fn members.
    int (*getTxBeaconing)(element *e) = nullptr;                              // 263
    int (*getRxBeaconing)(element *e) = nullptr;                              // 264
    // Takes no length, so the buffer must have room for a whole port_stats, PORT_STATS_SIZE or 520
    // bytes. A smaller one would be overrun without the callee being able to notice.
    int (*getStats)(element *e, uint8_t *buf) = nullptr;                      // 265
};

// Stops the program ("port-assert", "ops->" + member) at the first empty
// mandatory member.
void assert_PortOps(const PortOps *ops);

// Const, so a driver changes its own copy and leaves this one alone. A copy takes the pointers as
// they stand; replacing a member in one driver's table does not affect another's. A changed
// default, on the other hand, reaches the tables that copied that member and did not replace it.
extern const PortOps default_port_ops;
extern const PortOps default_gport_ops;  // speed 4 without a register access

// ---- the default members (default_port.cpp) and the not-supported members
// every port driver uses (port_not_supported.cpp) ----------------------------------

// As slot_not_supported_value, for ports.
int port_not_supported_value(int32_t *value, int get_op, int32_t admin, int32_t oper);
// The unsigned twin of the function above, for the two frame count getters at 140 and 169. The
// admin and oper values are uint32_t too, so a count above 2147483647 passes through without a
// sign change.
int port_not_supported_uvalue(uint32_t *value, int get_op, uint32_t admin, uint32_t oper);
// Fits getSpeed. It takes an element like the other getters because the member's type demands it.
int default_gport_get_speed(element *e, int32_t *value, int get_op);

// The default members have external linkage so that driver tables in other files can name them. A
// driver's replacement may also call the default for the cases it does not handle itself, passing
// on the same arguments.
int default_port_get_present(element *e, int32_t *value);
int default_port_get_link(element *e, int32_t *value);
int default_port_get_port_code(element *e, int32_t *value);
int default_port_get_type(element *e, int32_t *value);
int default_port_get_rxactivity(element *e, int32_t *value);
int default_port_get_txactivity(element *e, int32_t *value);
int default_port_get_erroractivity(element *e, int32_t *value);
// size is the full capacity of buf, 256 bytes from the usual callers of this member. A driver
// function that delegates here has to pass on the real size of its own buffer.
int default_port_get_traperrorinfo(element *e, char *buf, int size);
int default_port_get_collisionactivity(element *e, int32_t *value);
int default_port_get_connector(element *e, int32_t *value);
int default_port_get_medium(element *e, int32_t *value);
int default_port_get_vendor_info(element *e, char *buf, int size);
int default_port_get_serial_number(element *e, char *buf, int size);
int default_port_get_revision(element *e, char *buf, int size);
int default_port_get_wavelength(element *e, int32_t *value);
int default_port_get_wavelength_x(element *e, char *buf, int size);
int default_port_get_nominal_bit_rate(element *e, int32_t *value, int get_op);
// One function serves the integer setters of many objects. It sees just the element, the value and
// set_op, not which object is being written, so its answer cannot depend on the object.
int port_set_not_supported(element *e, int32_t value, int set_op);
int default_port_get_duplex(element *e, int32_t *value, int get_op);
int default_port_set_duplex(element *e, int32_t value, int set_op);
int default_port_get_loopback(element *e, int32_t *value, int get_op);
int default_port_set_loopback(element *e, int32_t value, int set_op);
// The not-supported getters are one function per object, while the setter is shared. A getter has
// to produce a value, and its arguments do not say which object was asked for, so an object with
// its own admin and oper values needs its own function.
int port_get_not_supported_RemoteLoopback(element *e, int32_t *value, int get_op);
int default_port_get_enable(element *e, int32_t *value, int get_op);
int default_port_set_enable(element *e, int32_t value, int set_op);
int default_port_get_speed(element *e, int32_t *value, int get_op);
int default_port_set_speed(element *e, int32_t value, int set_op);
int default_port_get_autoneg(element *e, int32_t *value, int get_op);
int default_port_set_autoneg(element *e, int32_t value, int set_op);
int default_port_get_lin(element *e, int32_t *value, int get_op);
int default_port_set_lin(element *e, int32_t value, int set_op);
int port_get_not_supported_ZoneIfIndex(element *e, int32_t *value, int get_op);
int port_get_not_supported_Speed(element *e, int32_t *value, int get_op);
// Alternatives to default_port_get_rm_chassis and its two companions, with the same type. The
// compiler accepts a mixture, so take care that a table takes the three from one set.
int port_get_not_supported_RMChassis(element *e, int32_t *value, int get_op);
int port_get_not_supported_RMSlot(element *e, int32_t *value, int get_op);
int port_get_not_supported_RMPort(element *e, int32_t *value, int get_op);
int default_port_get_aging(element *e, int32_t *value, int get_op);
int default_port_set_aging(element *e, int32_t value, int set_op);
int default_port_get_flow_control(element *e, int32_t *value, int get_op);
int default_port_set_flow_control(element *e, int32_t value, int set_op);
int default_port_get_select_link(element *e, int32_t *value, int get_op);
int default_port_set_select_link(element *e, int32_t value, int set_op);
int port_get_not_supported_Threshold(element *e, int32_t *value, int get_op);
int port_get_not_supported_ThresholdAction(element *e, int32_t *value, int get_op);
int port_get_not_supported_LinkMatch(element *e, int32_t *value, int get_op);
int port_get_not_supported_MDIPinout(element *e, int32_t *value, int get_op);
int port_get_not_supported_FCRecv(element *e, int32_t *value, int get_op);
int port_get_not_supported_FCSend(element *e, int32_t *value, int get_op);
int port_get_not_supported_AutoNegWait(element *e, int32_t *value, int get_op);
int default_port_get_rm_chassis(element *e, int32_t *value, int get_op);
int default_port_set_rm_chassis(element *e, int32_t value, int set_op);
int default_port_get_rm_slot(element *e, int32_t *value, int get_op);
int default_port_set_rm_slot(element *e, int32_t value, int set_op);
int default_port_get_rm_port(element *e, int32_t *value, int get_op);
int default_port_set_rm_port(element *e, int32_t value, int set_op);
int default_port_get_clear_type(element *e, int32_t *value);
int default_port_set_clear_type(element *e, int32_t value, int set_op);
int port_get_not_supported_AmpGain(element *e, int32_t *value, int get_op);
int port_get_not_supported_AmpOutputPwr(element *e, int32_t *value, int get_op);
int port_get_not_supported_AmpGainMinimum(element *e, int32_t *value, int get_op);
int port_get_not_supported_AmpGainMaximum(element *e, int32_t *value, int get_op);
int port_get_not_supported_AmpGainStepSize(element *e, int32_t *value, int get_op);
int port_get_not_supported_ToggleMode(element *e, int32_t *value, int get_op);
// A default setter beside a not-supported getter: here, for setTransmitUnmapped and for
// setMappingType a function of its own is declared instead of the shared port_set_not_supported.
// Replacing the getter in a driver does not replace this setter.
int default_port_set_toggle_mode(element *e, int32_t value, int set_op);
int port_get_not_supported_TransmitUnmapped(element *e, int32_t *value, int get_op);
int default_port_set_transmit_unmapped(element *e, int32_t value, int set_op);
int port_get_not_supported_MappingType(element *e, int32_t *value, int get_op);
int default_port_set_mapping_type(element *e, int32_t value, int set_op);
int port_get_not_supported_I2CSpeed(element *e, int32_t *value, int get_op);
// Fits getProto, although the names differ. No default setter is declared to go with it, so a
// driver that makes the object writable has to bring its own.
int default_port_get_proto_selection(element *e, int32_t *value, int get_op);
int port_get_not_supported_PreambleLen(element *e, int32_t *value, int get_op);
int default_port_get_preferred(element *e, int32_t *value, int get_op);
int default_port_set_preferred(element *e, int32_t value, int set_op);
int default_port_get_counters_state(element *e, int32_t *value, int get_op);
int default_port_set_counters_state(element *e, int32_t value, int set_op);
int default_port_get_cross_connect(element *e, int32_t *value, int get_op);
int default_port_set_cross_connect(element *e, int32_t value, int set_op);
int port_get_not_supported_ErrorSelect(element *e, int32_t *value, int get_op);
int default_port_get_proto_capabilities(element *e, MIB_OctetString *value, int get_op);
int default_port_get_changed(element *e, int32_t *value);
// LIN of modules whose DIP switches decide it for the whole module.
int bothport_get_lin(element *e, int32_t *value, int get_op);
// Acts for the whole module, so a change through one port can concern the other ports too. Use it
// together with bothport_get_lin and not with default_port_get_lin.
int bothport_set_lin(element *e, int32_t value, int set_op);
// 1 when another port of the slot, in one preferred group with this one,
// has preferred stored as 3 (read with get_op), else 0.
int port_other_preferred(element *e, int get_op);
int default_port_get_linked(element *e, int32_t *value);
int default_port_get_operational(element *e, int32_t *value);
int default_port_get_value(element *e, MIB_OctetString *value, int get_op);
int default_port_get_auto_neg_ad(element *e, MIB_OctetString *value, int get_op);
int default_port_set_auto_neg_ad(element *e, const MIB_OctetString *value, int set_op);
int default_port_get_auto_neg_editable(element *e, MIB_OctetString *value, int get_op);
int default_port_get_redundant_tx_mode(element *e, int32_t *value, int get_op);
int default_port_set_redundant_tx_mode(element *e, int32_t value, int set_op);
int port_get_not_supported_Sniffer(element *e, int32_t *value, int get_op);
int default_port_get_revertive(element *e, int32_t *value);
int port_get_not_supported_CableLen(element *e, int32_t *value, int get_op);
int port_get_not_supported_Termination(element *e, int32_t *value, int get_op);
int port_get_not_supported_VlanTagAction(element *e, int32_t *value, int get_op);
int port_get_not_supported_VlanTagVid(element *e, int32_t *value, int get_op);
int port_get_not_supported_VlanTagPriority(element *e, int32_t *value, int get_op);
int port_get_not_supported_SmartLoopbackAction(element *e, int32_t *value, int get_op);
int port_get_not_supported_SmartLoopbackSwap(element *e, int32_t *value, int get_op);
// Shared by the octet string getters, unlike the integer ones: no object name is in it, and the
// arguments do not reveal one, so it can give no answer that is special to one object.
int port_get_octet_not_supported(element *e, MIB_OctetString *value, int get_op);
// Fits the csl_set_octets_fn members. The string is const and stays the caller's to manage.
int port_set_octet_not_supported(element *e, const MIB_OctetString *value, int set_op);
int port_get_not_supported_SmartLoopbackVid(element *e, int32_t *value, int get_op);
int port_get_not_supported_VkrDaType(element *e, int32_t *value, int get_op);
int port_get_not_supported_VkrSaType(element *e, int32_t *value, int get_op);
int port_get_not_supported_VkrTagType(element *e, int32_t *value, int get_op);
int port_get_not_supported_VkrPatternType(element *e, int32_t *value, int get_op);
int port_get_not_supported_VkrFrameSize(element *e, int32_t *value, int get_op);
int port_get_not_supported_VkrFrameSizeType(element *e, int32_t *value, int get_op);
// Has the uint32_t type of member 140. The integer getters around it look alike but cannot be
// exchanged with it, because their output pointer is int32_t.
int port_get_not_supported_VkrFrameCount(element *e, uint32_t *value, int get_op);
// The unsigned counterpart of port_set_not_supported, needed since a function pointer's parameter
// types must match exactly; it fits members 141 and 170.
int port_set_uint32_not_supported(element *e, uint32_t value, int set_op);
int port_get_not_supported_VkrFrameCountType(element *e, int32_t *value, int get_op);
int port_get_not_supported_VkrInterPacketGap(element *e, int32_t *value, int get_op);
int port_get_not_supported_VkrAction(element *e, int32_t *value, int get_op);
int port_get_not_supported_TrafficGenDaType(element *e, int32_t *value, int get_op);
int port_get_not_supported_TrafficGenSaType(element *e, int32_t *value, int get_op);
int port_get_not_supported_TrafficGenTagType(element *e, int32_t *value, int get_op);
// No get_op here, because the member it fits is a port_read_fn. The same holds for the other
// declarations in this list that end after the value pointer.
int port_get_not_supported_TrafficGenMaxPattern(element *e, int32_t *value);
int port_get_not_supported_TrafficGenPatternType(element *e, int32_t *value, int get_op);
int port_get_not_supported_TrafficGenFrameSize(element *e, int32_t *value, int get_op);
int port_get_not_supported_TrafficGenFrameSizeType(element *e, int32_t *value, int get_op);
int port_get_not_supported_TrafficGenFrameCount(element *e, uint32_t *value, int get_op);
int port_get_not_supported_TrafficGenFrameCountType(element *e, int32_t *value, int get_op);
int port_get_not_supported_TrafficGenInterPacketGap(element *e, int32_t *value, int get_op);
int port_get_not_supported_TrafficGenAction(element *e, int32_t *value, int get_op);
int port_get_not_supported_TrafficGenMaxHeaders(element *e, int32_t *value);
int port_get_not_supported_PerfMonAction(element *e, int32_t *value, int get_op);
int port_get_not_supported_PerfMonSize(element *e, int32_t *value, int get_op);
int port_get_not_supported_PerfMonDuration(element *e, int32_t *value, int get_op);
int port_get_not_supported_LossGainAction(element *e, int32_t *value, int get_op);
int port_get_not_supported_LossGainInterval(element *e, int32_t *value, int get_op);
int port_get_not_supported_CableTestStatus(element *e, int32_t *value, int get_op);
int default_port_get_cable_test_result(element *e, char *buf, int size);
int port_get_not_supported_SupportsEnsk(element *e, int32_t *value);
int port_get_not_supported_SupportsEfm(element *e, int32_t *value);
// Named without the port part of its neighbours, but an ordinary getter by type; it fits
// getTunableChannelFreq.
int default_getTunableChannelFreq(element *e, int32_t *value, int get_op);
int port_get_not_supported_Attenuation(element *e, int32_t *value, int get_op);
int port_get_not_supported_MapWithIfIndex(element *e, int32_t *value, int get_op);
int port_get_not_supported_Refresh(element *e, int32_t *value, int get_op);
int port_get_not_supported_AccControlActionUntag(element *e, int32_t *value, int get_op);
int port_get_not_supported_AccControlActionTag(element *e, int32_t *value, int get_op);
// Hands out the text by pointer and length through two output arguments. A caller needs to pass
// both, and must not treat the result as a buffer of its own, since the text is const.
int port_get_not_supported_AccControlVidList(element *e, const char **text, int32_t *length, int get_op);
// Shared by the text setters at 208 and 210, in the same way as port_set_not_supported is for
// integers.
int port_set_str_not_supported(element *e, const char *text, int32_t length, int set_op);
int port_get_not_supported_VidList(element *e, const char **text, int32_t *length, int get_op);
int port_get_not_supported_Vid(element *e, int32_t *value, int get_op);
int port_get_not_supported_Priority(element *e, int32_t *value, int get_op);
int port_get_not_supported_EgressTagAction(element *e, int32_t *value, int get_op);
int port_get_not_supported_IngressTagAction(element *e, int32_t *value, int get_op);
int port_get_not_supported_Channel(element *e, int32_t *value);
int port_get_not_supported_OamAdminState(element *e, int32_t *value, int get_op);
int port_get_not_supported_HasSgmiiPhy(element *e, int32_t *value, int get_op);
// Despite the octet in its name it takes a MIB_Array, so it fits the read_array_fn members 229 and
// 239 and not the octet string getters. For those use port_get_octet_not_supported.
int port_ro_get_octet_not_supported(element *e, MIB_Array *value);
int port_get_not_supported_PrbsGenPatternIndex(element *e, int32_t *value, int get_op);
int port_get_not_supported_PrbsGenDurationMax(element *e, int32_t *value);
int port_get_not_supported_PrbsGenDuration(element *e, int32_t *value, int get_op);
int port_get_not_supported_PrbsGenAction(element *e, int32_t *value, int get_op);
int port_get_not_supported_PrbsGenStatus(element *e, int32_t *value);
int port_get_not_supported_PrbsGenProgress(element *e, int32_t *value);
int port_get_not_supported_PrbsCheckPatternIndex(element *e, int32_t *value, int get_op);
int port_get_not_supported_PrbsCheckDurationMax(element *e, int32_t *value);
int port_get_not_supported_PrbsCheckDuration(element *e, int32_t *value, int get_op);
int port_get_not_supported_PrbsCheckAction(element *e, int32_t *value, int get_op);
int port_get_not_supported_PrbsCheckStatus(element *e, int32_t *value);
int port_get_not_supported_PrbsCheckProgress(element *e, int32_t *value);
int port_get_not_supported_PrbsCheckErrors(element *e, int32_t *value);
int port_get_not_supported_PrbsCheckUpdateFreq(element *e, int32_t *value, int get_op);
// Matches the type written out at member 252; a change to the arguments has to be made in both
// places and in each driver function that replaces it.
int default_port_set_channel_row(element *e, const OsaChannelRow *row, int set_op);
int port_get_not_supported_RxAttenu(element *e, int32_t *value, int get_op);
int port_get_not_supported_TxAttenu(element *e, int32_t *value, int get_op);
int default_port_get_pump_power(element *e, int32_t *value, int get_op);
int default_port_get_reflection(element *e, int32_t *value);
// The last six declarations match members whose types are written out in PortOps instead of coming
// from a shared shape. Changing an argument there breaks these defaults and the driver
// replacements together, which the compiler reports where the tables are filled.
int default_port_get_pluggables_data(element *e, int page, int offset, uint8_t *buf, int length);
int default_port_set_pluggables_data(element *e, int page, int offset, const uint8_t *data, int length);
// Like the member it fits, it has no return value; a driver that delegates to it can learn the
// outcome just from the result structure.
void default_port_get_ddiag(element *e, ddiag_result *result);
int default_port_get_tx_beaconing(element *e);
int default_port_get_rx_beaconing(element *e);
// The caller's buffer must hold the full 520 bytes here too, even if a port has few counters,
// because the function has no argument through which to learn of a smaller one.
int default_port_get_stats(element *e, uint8_t *buf);
