// Every command of the registry against the words its numbers are typed
// as: each numeric argument in turn replaced by a word that is no number, by
// a value one past what the argument holds and by -1 moves nothing on the
// simulated buses and prints a refusal; the same line with valid words
// moves what it should.  A command without numbers, or left out, says why.
#include "rigsh/altera.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"
#include "rigsh/s3an.h"

#include "kit_shell.h"
#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The initializer is a comma expression, so sim_private_ipc() runs while the statics of this file
// are set up, ahead of the first SetUp, and the constant itself is just true. SetUp names it in a
// void cast, which makes it count as used.
const bool numw_own_ipc = (sim_private_ipc(), true);

// What the line with valid words does.
enum numw_valid {
    // Checked as a transfer log with more than zero entries and output without a refusal. The
    // number and content of the entries are not compared.
    NUMW_MOVES,  // at least one transfer
    NUMW_SETS,   // changes a setting of the shell: no transfer, no refusal
    // This mark and the next one skip only the run with valid words. The bad words of such a row
    // are still typed, because a refusal has to come back at once whatever the command would have
    // done afterwards.
    NUMW_UNRUN,  // not run here: it runs until the operator stops it or waits on the clock
    NUMW_OWN,    // not run here: its group's tests run it against a chassis or file of its own
};

// A command line whose numeric words are written {valid|one past}; the
// text a refusal prints (one of texts split by '|'); and what the valid
// line does.
struct numw_row {
    // Numeric words are numbered from 0, left to right, by their braces; text outside braces is
    // copied into every variant. With "i2cr {50|80} {0|100|-1} {2|101}", the valid line is "i2cr
    // 50 0 2", and putting the past value in word 2 gives "i2cr 50 0 101". The other words stay
    // valid, so a refusal can be pinned on the one that was replaced.
    const char *line;
    // Used in both directions: one of the texts has to appear after a bad word, and none may
    // appear after the valid line. A text that the command also prints during normal work would
    // therefore fail the second check.
    const char *refusal;
    // Read only by the test of the valid lines. The tests that put in bad words run their rows
    // without looking at it.
    numw_valid valid;
};

// A past value is written in the base its command reads. The {5|100} of fpgaw is hexadecimal, one
// past ff, while the {3|17} of passive-dump-eep is decimal, one past 16. Some limits depend on the
// other words of the line: in "xfl-erase 14 {5|16} {1|12}" a start at sector 5 of 16 leaves 11
// sectors, so 12 is the first count too many. Within one test the rows run in this order on the
// same chassis, so what one row writes or sets is still there for the next.
const numw_row numw_rows[] = {
    // The program's own table.
    {"i2cpoll-delay {5|4294967296}", "i2c-poll-delay <delay-in-milliseconds>", NUMW_SETS},
    {"i2cpoll-count {1|4294967296}", "i2c-poll-count <number of loops", NUMW_SETS},
    {"i2cpoll {50:0:ff:1|80:0:ff:1}", "bad: '", NUMW_UNRUN},
    {"i2cpoll 50:{0|100|-1}:ff:1", "bad: '", NUMW_UNRUN},
    {"i2cpoll 50:0:{ff|100}:1", "bad: '", NUMW_UNRUN},
    {"i2cpoll 50:0:ff:{1|100000000}", "bad: '", NUMW_UNRUN},
    {"zbt-hub {1|0x100}", "sorry, that isn't a valid to! or something!", NUMW_MOVES},
    {"zbt-module {1|0x100}", "sorry, that isn't a valid to! or something!", NUMW_MOVES},
    {"zbt-sfp {1|0x100}", "sorry, that isn't a valid to! or something!", NUMW_MOVES},
    {"simple-sfp-dump {0x50|0x80}", "bad device id", NUMW_MOVES},
    {"sfp-dump {1.1|1.4294967296}", "bad location", NUMW_MOVES},
    {"passive-dump-eep {3|17}", "is not 0-16", NUMW_MOVES},
    {"sbt-dump-eep {3|17}", "is not 0-16", NUMW_MOVES},
    {"i2ctbl b tbl.txt {1|100} {1|17} {50|80} {0|100}", "i2ctbl: usage", NUMW_OWN},
    // fpga registers
    {"fpgar b {10|100000000} {2|100000000}", "usage: fpgar", NUMW_MOVES},
    {"fpgaw b {10|100000000} {5|100} {6|100}", "usage: fpgaw", NUMW_MOVES},
    {"fpgaw s 10 {5|10000}", "usage: fpgaw", NUMW_MOVES},
    // altera: detected on the module of slot 2 first
    {"altera-detect {2|0x80}", "Usage: altera-detect <slot | devid>", NUMW_MOVES},
    {"altera-read-flash - {0|0x100000000} {0x10|0x100000000}", "Usage: altera-read-flash", NUMW_MOVES},
    {"altera-write-flash img.bin {0x10000|0x100000000} {4|0x100000000}", "Usage: altera-write-flash", NUMW_MOVES},
    {"altera-write-fat {1|4} {0x1000|0x80000000}", "usage: altera-write-fat image size", NUMW_MOVES},
    {"altera-write-control {1|0x100} {0x1000|0x100000000} {2|0x100} {0x1000|0x100000000}",
     "usage: altera-write-control sector size", NUMW_MOVES},
    {"altera-set-active {1|4}", "usage: altera-set-active [image]", NUMW_MOVES},
    {"altera-erase sector {5|0x100}", "altera-erase sector <sector>", NUMW_MOVES},
    {"altera-erase {0x50000|0x100000000} {0x10000|0x100000000}", "altera-erase sector <sector>", NUMW_MOVES},
    {"altera-set devid {0x21|0x80}", "Usage: altera-set <var> <val>", NUMW_SETS},
    {"altera-set pem {1|2147483648}", "Usage: altera-set <var> <val>", NUMW_MOVES},
    {"altera-test {0x21|0x80} {5|0x100}", "usage: altera-test <devid> <ok_version>", NUMW_UNRUN},
    {"altera-prog write img.bin {1|4}", "Usage: altera-prog <write|wo|compare|info>", NUMW_MOVES},
    {"altera-prog -1 img.bin -a {1|4} {2|17}", "Usage: altera-prog <write|wo|compare|info>", NUMW_MOVES},
    // s3an
    {"s3an-detect {3|0x80}", "Usage: s3an-detect <slot | devid>", NUMW_MOVES},
    {"s3an-read-flash - {0|0x100000000} {0x10|0x100000000}", "Usage: s3an-read-flash", NUMW_MOVES},
    {"s3an-write-flash img.bin {0|0x100000000} {4|0x100000000}", "Usage: s3an-write-flash", NUMW_OWN},
    {"s3an-write-control {6|0x10000}", "Usage: s3an-write-control [<start sector>]", NUMW_MOVES},
    {"s3an-erase sector {6|0x10000}", "s3an-erase sector X", NUMW_MOVES},
    {"s3an-erase page {6|0x10000}", "s3an-erase sector X", NUMW_MOVES},
    {"s3an-erase bank {1|0x100}", "s3an-erase sector X", NUMW_MOVES},
    {"s3an-erase {0|0x100000000} {0x100|0x100000000}", "s3an-erase sector X", NUMW_MOVES},
    {"s3an-set devid {0x22|0x80}", "Usage: s3an-set <var> <val>", NUMW_SETS},
    {"s3an-prog write img.bin {6|0x10000}", "Usage: s3an-prog <write|compare|info>", NUMW_MOVES},
    {"s3an-prog -1 img.bin -a {1|3} {3|17}", "Usage: s3an-prog <write|compare|info>", NUMW_MOVES},
    {"s3an-prepare-mcs -1 a.rev -a {1|3}", "I need -a 1 or 2", NUMW_SETS},
    // zyk
    {"zyk-edc-r {23|80} {10|10000} {4|101}", "usage: zyk-edc-r devid [offset [len]]", NUMW_MOVES},
    {"zyk-edc-w {23|80} edc.s19", "usage: zyk-edc-w devid file", NUMW_MOVES},
    {"zyk-edc-w 23 edc.s19 {10|100000000}", "usage: zyk-edc-w devid file", NUMW_MOVES},
    {"zyk-edc-cmp {23|80} edc.s19", "usage: zyk-edc-cmp devid file", NUMW_MOVES},
    {"zyk-edc-reg-w {23|80} {10|10000} {5|100}", "usage: zyk-edc-reg-w devid address data", NUMW_MOVES},
    {"zyk-edc-reg-r {23|80} {10|10000} {2|100}", "usage: zyk-edc-reg-r devid address len(optional)", NUMW_MOVES},
    {"zyk-edc-health {23|80}", "usage: zyk-edc-health devid", NUMW_MOVES},
    {"zyk-test-timer {35|128} x", "invalid devid", NUMW_UNRUN},
    // gqz
    {"gqzmr {21|80} {1|8} {0|10} {10|100}", "usage: gqzmr devid block subblock reg_addr|must be between", NUMW_MOVES},
    {"gqzmw {21|80} {1|8} {0|10} {10|100} {1|100} {2|100} {3|100} {4|100}", "usage: gqzmw devid block|must be between", NUMW_MOVES},
    {"gqzipr {21|80} {1|20} {2|20}", "usage: gqzipr devid phy_addr phy_reg|must be between", NUMW_MOVES},
    {"gqzepr {21|80} {4|20} {2|20}", "usage: gqzepr devid phy_addr phy_reg|must be between", NUMW_MOVES},
    {"gqzipw {21|80} {1|20} {2|20} {3|100} {4|100}", "usage: gqzipw devid phy_addr phy_reg|must be between", NUMW_MOVES},
    {"gqzepw {21|80} {4|20} {2|20} {3|100}", "usage: gqzepw devid phy_addr phy_reg|must be between", NUMW_MOVES},
    {"gqzphy {21|80} {1|20}", "usage: gqzphy devid phy_address (0-7)|must be between", NUMW_MOVES},
    {"gqzsw {21|80} {1|8} {0|10}", "usage: gqzsw devid block sub-block|must be between", NUMW_MOVES},
    {"gqzq {21|80}", "usage: gqzq devid|must be between", NUMW_MOVES},
    {"gqzv {21|80}", "usage: gqzv devid|must be between", NUMW_MOVES},
    {"gqzcntr {21|80} {1|4294967296}", "usage: gqzcntr devid full|must be between", NUMW_MOVES},
    {"gqz-prog-regs {21|80}", "usage: gqzreg devid|must be between", NUMW_MOVES},
    {"gqz-show-regs {21|80}", "usage: gqz-show-regs devid|must be between", NUMW_MOVES},
    {"gqz-dump {21|80}", "usage: gqz-dump devid|must be between", NUMW_MOVES},
    {"gqz-clr-vlan-table {21|80}", "usage: gqzreg devid|must be between", NUMW_MOVES},
    {"gqz-lst-vlan-table {21|80}", "usage: gqzreg devid|must be between", NUMW_MOVES},
    {"gqz-vlan-index {21|80} {1|100000000} {2|100000000}", "usage: gqzreg devid start_index end_index|must be between", NUMW_MOVES},
    {"gqz-clr-vlan-fpga {21|80}", "usage: gqz-clr-vlan-fpga (clr-vf) devid|must be between", NUMW_MOVES},
    {"clr-vf {21|80}", "usage: gqz-clr-vlan-fpga (clr-vf) devid|must be between", NUMW_MOVES},
    {"gqztest {21|80} {1|100}", "usage: gqztest devid test|must be between", NUMW_UNRUN},
    {"maps-info {21|80}", "usage: maps-info devid|must be between", NUMW_MOVES},
    {"maps-ctrl {21|80} master", "usage: maps-ctrl devid master|slave|disable|must be between", NUMW_MOVES},
    {"maps-hb {21|80} {1|100} {2|100}", "usage: maps-hb devid tx-hb rx-hb|must be between", NUMW_MOVES},
    {"maps-cnt {21|80}", "usage: maps-cnt devid|must be between", NUMW_MOVES},
    {"maps-port-cnt {21|80}", "usage: maps-port-cnt devid|must be between", NUMW_MOVES},
    {"maps-fwd {21|80}", "usage: maps-fwd devid|must be between", NUMW_MOVES},
    {"maps-pkt {21|80}", "usage: maps-pkt devid|must be between", NUMW_MOVES},
    {"maps-clr {21|80}", "usage: maps-clr devid|must be between", NUMW_MOVES},
    {"gqz-test-devids {21|80} {22|80}", "usage: gqz-test-devids master-devid|must be between", NUMW_SETS},
    // t1e1qz
    {"qz-slot {3|17}", "qz-slot [1-16]", NUMW_SETS},
    {"qz-epr {1|4}", "out of range", NUMW_MOVES},
    {"qz-sfp {1|4} {2|4}", "out of range", NUMW_MOVES},
    {"qz-regs {1|4} {1|7}", "out of range", NUMW_MOVES},
    // sw
    {"sw-write-static {1|8}", "bad index", NUMW_MOVES},
    // xfl: slot 3
    {"xfl-detect {3|17}", "invalid slot number!", NUMW_MOVES},
    {"xfl-enable {3|17} 1", "invalid slot number!", NUMW_MOVES},
    // slot 14: a Fibre Channel card of 16 sectors in its loader
    {"xfl-erase {14|17} {5|16}", "xfl-erase <slot> all|bad number|invalid slot number!", NUMW_MOVES},
    {"xfl-erase 14 {5|16} {1|12}", "xfl-erase <slot> all|bad number", NUMW_MOVES},
    {"xfl-protect {14|17} 1 {5|16}", "xfl-protect <slot> <1|0> [sector]|invalid slot number!", NUMW_MOVES},
    {"xfl-prog {3|17} img.bin", "invalid slot number!", NUMW_MOVES},
    {"xfl-read {3|17} {2.0x0010|256.0x0000} {4|2147483648}", "bad|invalid slot number!", NUMW_MOVES},
    {"xfl-read-ctrl {3|17}", "invalid slot number!", NUMW_MOVES},
    {"xfl-write-ctrl {14|17} {5|16} {9|16}", "xfl-write-ctrl <slot> [pri [sec]]|invalid slot number!", NUMW_MOVES},
    {"xfl-reload {3|17}", "invalid slot number!", NUMW_MOVES},
    {"xfl-status {3|17}", "invalid slot number!", NUMW_MOVES},
    {"xfl-switch-to {3|17} loader", "invalid slot number!", NUMW_MOVES},
    {"xfl-write-file {3|17} {5|17} img.bin", "sector out of range!|bad number|invalid slot number!", NUMW_MOVES},
    {"xfl-write-increment {3|17} {2.0x0010|256.0x0000} {4|2147483648}", "bad|invalid slot number!", NUMW_MOVES},
    {"xfl-write-random {3|17} {2.0x0010|256.0x0000} {4|2147483648}", "bad|invalid slot number!", NUMW_MOVES},
    {"xfl-swap {3|17}", "invalid slot number!", NUMW_MOVES},
    {"xfl-test {3|17}", "invalid slot number!", NUMW_UNRUN},
    // qcx_xfl: the numbers behind the location
    {"qcx-xfl-read 1.3 {2.1.0|2.1.256} {16|0x100000000}", "qcx-xfl-read|uhm, len > 0", NUMW_MOVES},
    {"qcx-xfl-set_primary_bank 1.3 {1|3}", "qcx-xfl-set_primary_bank <location> <1|2>", NUMW_MOVES},
    {"qcx-xfl-write-file 1.3 {1|3} x.rev", "qcx-xfl-write-file <location> <bank> <filename>", NUMW_MOVES},
    // The location's slot and the sectors: a cross-connect chassis of their own.
    {"qcx-xfl-erase 1.{3|9} {5|256}", "", NUMW_OWN},
    {"qcx-xfl-erase 1.3 {5|256} {1|257}", "", NUMW_OWN},
    {"qcx-xfl-initial-dnload 1.{3|9} x.rev", "", NUMW_OWN},
    {"qcx-xfl-reload 1.{3|9}", "", NUMW_OWN},
    // ngb
    {"ngb-test {1|2147483648} {2|16} {3|16}", "bad ", NUMW_MOVES},
    // smarti2c
    {"msgw {4|100000} {1|2147483648} {3|17}", "msgw: bad", NUMW_MOVES},
    {"msgr {4|100000} {3|17} {1|2147483648}", "msgr: bad", NUMW_UNRUN},
    // vbq
    {"vbqw {21|80} {0|100} {10|10000} {5|10000}", "Usage: vbqw <devid> <select> <addr> <data>", NUMW_MOVES},
    {"vbqr {21|80} {0|100} {10|10000} {2|4097}", "Usage: vbqr <devid> <select> <addr> <len>", NUMW_MOVES},
    {"vbq-dump-debug {21|80}", "bad device id", NUMW_MOVES},
    {"vbq-dump-format {21|80}", "bad device id", NUMW_MOVES},
    {"vbq-dump-line {21|80} {1|0x10000}", "bad", NUMW_MOVES},
    {"vbq-init {21|80}", "bad device id", NUMW_MOVES},
    {"vbq-test-line {21|80} {1|0x10000} {1|0x80000000}", "bad", NUMW_UNRUN},
    // qcx 10g-mr
    {"qcx-10g-mr-edc-read 1.3.2 {10|10000} {4|10001}", "qcx-10g-mr-edc-read EDC-LOC [offset [len]]", NUMW_OWN},
    {"qcx-10g-mr-edc-clear 1.{3|9}.{2|19}", "", NUMW_OWN},
    {"qcx-10g-mr-edc-write 1.{3|9}.{2|19} edc.s19", "", NUMW_OWN},
    {"qcx-10g-mr-edc-verify 1.{3|9}.{2|19} edc.s19", "", NUMW_OWN},
    // osa
    {"osa-set devid {24|80}", "Usage: osa-set <var> <val>", NUMW_SETS},
    {"osa-read {10|8000} {4|400}", "Usage: osa-read [offset [dwords [file]]]", NUMW_MOVES},
    {"osa-write {10|8000} {5|100000000} {6|100000000}", "Usage: osa-write offset data", NUMW_MOVES},
    {"osa-ex {1|100000000} {2|100000000}", "usage: osa-ex <raw dead-time> <raw exposure-time>", NUMW_MOVES},
    {"osa-setres {1|100000000}", "Usage: osa-setres", NUMW_MOVES},
    {"osa-fill-pem {a5|100}", "Usage: osa-fill-pem byte", NUMW_MOVES},
    {"osa-fill-dpram {5a|100}", "Usage: osa-fill-dpram", NUMW_MOVES},
    // i2c
    {"i2cr {50|80} {0|100|-1} {2|101}", "usage: i2cr", NUMW_MOVES},
    {"i2cw {50|80} {0|100|-1} {5|100} {6|100}", "usage: i2cw", NUMW_MOVES},
    {"i2cf {50|80} {0|100|-1} {2|100} {5|100}", "usage: i2cf", NUMW_MOVES},
    {"i2cscan {20|100000000} {21|100000000}", "usage: i2cscan", NUMW_MOVES},
    {"r {0|0x100|-1} {2|0x101}", "r <offset | -1> [<length>]|invalid offset|unable to parse|invalid length", NUMW_MOVES},
    {"w {0|0x100|-1} {5|0x100}", "w <offset | -1> <data>|invalid offset|unable to parse|invalid length|invalid byte", NUMW_MOVES},
    {"f {0|0x100|-1} {2|0x101} {5|0x100}", "f <offset> <length> <byte>|invalid offset|unable to parse|invalid length", NUMW_MOVES},
    {"devid {0x50|0x80}", "devid <devid>", NUMW_SETS},
    // sbt
    {"idc {21|80}", "bad number", NUMW_MOVES},
    {"pin {21|80} {1|8}", "bad number", NUMW_MOVES},
    {"bank-sel {21|80} {1|8} {0|10000}", "bad number", NUMW_MOVES},
    {"pout {21|80} {5|10000} {1|8}", "bad number", NUMW_MOVES},
    {"sbt {21|80} {2|8}", "bad number", NUMW_MOVES},
    {"spir {10|0x100000000} {2|257}", "bad number|can only read", NUMW_MOVES},
    {"spiw {10|0x100000000} {5|100} {6|100}", "bad number", NUMW_MOVES},
    {"spi-indirect {21|0x80}", "bad number", NUMW_SETS},
    {"cdrr {10|0x100000000} {2|257}", "bad number|can only read", NUMW_MOVES},
    {"cdrw {10|0x100000000} {5|100}", "bad number", NUMW_MOVES},
    {"cdr-indirect {21|0x80}", "bad number", NUMW_SETS},
    // hjx
    {"hjx sel {1|0x100}", "unable to parse selector", NUMW_SETS},
    {"hjx devid {0x24|0x80}", "devid <devid>", NUMW_SETS},
    {"hjx-edc-r {24|80} {10|20000} {4|101}", "usage: hjx-edc-r devid [offset [len]]", NUMW_MOVES},
    {"hjx-edc-w {24|80} edc.s19", "usage: hjx-edc-w devid file", NUMW_MOVES},
    {"hjx-edc-w 24 edc.s19 {10|100000000}", "usage: hjx-edc-w devid file", NUMW_MOVES},
    {"hjx-edc-cmp {24|80} edc.s19", "usage: hjx-edc-cmp devid file", NUMW_MOVES},
    {"hjx-edc-reg-w {24|80} {1|257} {30|256} {10|10000} {5|100} {6|100}", "usage: hjx-edc-reg-w devid port",
     NUMW_MOVES},
    {"hjx-edc-reg-r {24|80} {1|257} {30|256} {10|10000} {2|100}", "usage: hjx-edc-reg-r devid port", NUMW_MOVES},
    {"hjx-phy-reg-w {24|80} {1|257} {30|256} {5|100} {6|100}", "usage: hjx-phy-reg-w devid port", NUMW_MOVES},
    {"hjx-phy-reg-r {24|80} {1|257} {30|256} {2|100}", "usage: hjx-phy-reg-r devid port", NUMW_MOVES},
    {"hjx-sl-w {24|80} {10|100} {5|100}", "usage: hjx-sl-w devid address data", NUMW_MOVES},
    {"hjx-sl-r {24|80} {10|100} {2|101}", "devid address len|Invalid length", NUMW_MOVES},
    {"hjx-edc-health {24|80} {1|257}", "usage: hjx-edc-health devid port", NUMW_MOVES},
    // lpv, fjw
    {"lpv-temp {21|80} fpga", "usage: lpv-temp devid temp(fpga or board)", NUMW_MOVES},
    {"lpv-counters {21|80}", "usage: lpv-counters devid", NUMW_MOVES},
    {"fjw-ms-r {25|80} {10|100} {2|100}", "usage: fjw-ms-r devid address", NUMW_MOVES},
    {"fjw-ms-w {25|80} {10|100} {5|100} {6|100}", "usage: fjw-ms-w devid address data", NUMW_MOVES},
    // lpw
    {"page-r {21|80} {12|100} {10|100} {2|101}", "usage: page-r devid page address|nvalid length", NUMW_MOVES},
    {"page-r 21 12 {16|256} {2|257} -d", "usage: page-r devid page address|nvalid length", NUMW_MOVES},
    {"page-w {21|80} {12|100} {10|100} {5|100}", "usage: page-w devid page address data", NUMW_MOVES},
    {"page-w 21 12 {26|256} {5|100} -d", "usage: page-w devid page address data", NUMW_MOVES},
    {"qsfp-r-low {21|80} {1|3} {10|100} {2|101}", "qsfp-r-low devid port|nvalid length", NUMW_MOVES},
    {"qsfp-r-up {21|80} {1|3} {10|100} {2|101}", "qsfp-r-up devid port|nvalid length", NUMW_MOVES},
    {"qsfp-r-low-cache {21|80} {1|3} {10|100} {2|101}", "qsfp-r-low-cache devid port|nvalid length", NUMW_MOVES},
    {"qsfp-r-up-cache {21|80} {1|3} {10|100} {2|101}", "qsfp-r-up-cache devid port|nvalid length", NUMW_MOVES},
    {"qsfp-w-low {21|80} {1|3} {10|100} {5|100}", "qsfp-w-low devid port", NUMW_MOVES},
    {"qsfp-w-up {21|80} {1|3} {10|100} {5|100}", "qsfp-w-up devid port", NUMW_MOVES},
    {"qsfp-squelch {21|80} {1|3} on", "usage: qsfp-squelch devid port", NUMW_MOVES},
    {"lpw-edc-r {21|80} {1|3} {10|20000} {4|101}", "lpw-edc-r devid edc(1or2)|Edc number can only be 1 or 2", NUMW_MOVES},
    {"lpw-edc-w {21|80} {1|3} edc.s19", "lpw-edc-w devid edc(1or2) file|Edc number can only be 1 or 2", NUMW_MOVES},
    {"lpw-edc-w 21 1 edc.s19 {10|100000000}", "lpw-edc-w devid edc(1or2) file|Edc number can only be 1 or 2", NUMW_MOVES},
    {"lpw-edc-cmp {21|80} {1|3} edc.s19", "lpw-edc-cmp devid  edc(1or2) file|Edc number can only be 1 or 2", NUMW_MOVES},
    {"lpw-edc-reg-r {21|80} {1|257} {1|3} {1e|100} {10|10000} {2|100}", "lpw-edc-reg-r devid port|Edc number can only be 1 or 2", NUMW_MOVES},
    {"lpw-edc-reg-w {21|80} {1|257} {1|3} {1e|100} {10|10000} {5|10000}", "lpw-edc-reg-w devid port|Edc number can only be 1 or 2", NUMW_MOVES},
    {"lpw-edc-health {21|80} {1|3}", "lpw-edc-health devid edc(1or2)|Edc number can only be 1 or 2", NUMW_MOVES},
    // voa
    {"voa-rd-all {21|80} {2|41} {1|2147483648}", "Usage: voa-rd-all DEVID MAX TMR", NUMW_OWN},
    {"voa-wr-test {21|80} tx {100|2560} {1|41} {2|41}", "Usage: voa-wr-test DEVID MUX ATTEN", NUMW_OWN},
    {"voa-tmr-test {21|80} tx {2|41} {100|2560} {1|2147483648} {1|2147483648} {1|2147483648} {1|2147483648}",
     "Usage: voa-tmr-test DEVID MUX MAX ATTEN", NUMW_MOVES},
    {"voa-wr-rd-test {21|80} {1|2147483648} tx {100|2560} {1|41} {2|41}", "Usage: voa-wr-rd-test DEVID SLEEP",
     NUMW_OWN},
    {"voa-wr-all-test {21|80} {1|2147483648} tx {100|2560} {1|41} {2|41}", "Usage: voa-wr-all-test DEVID SLEEP",
     NUMW_UNRUN},
    {"voa-wr-ck-test {21|80} {10|51}", "Usage: voa-wr-ck-test DEVID ATTEN", NUMW_MOVES},
    {"voa-rd-ck-test {21|80}", "Usage: voa-rd-ck-test DEVID", NUMW_UNRUN},
    {"rgn-wr-ck-test {21|80} {10|51} {1|41} {2|41}", "Usage: rgn-wr-ck-test DEVID ATTEN", NUMW_MOVES},
    {"rgn-rd-ck-test {21|80} {1|41} {2|41}", "Usage: rgn-rd-ck-test DEVID FIRST_CHAN", NUMW_MOVES},
    {"rgn-mix-ck-test {21|80} {10|51} {1|41} {2|41}", "Usage: rgn-mix-ck-test DEVID ATTEN", NUMW_MOVES},
};

// The commands without a row: none of their words is a number, or why not.
const std::map<std::string, const char *> numw_left_out = {
    {"q", "no arguments"},
    {"quit", "no arguments"},
    {"exit", "no arguments"},
    {"help", "no arguments"},
    {"?", "no arguments"},
    {"history", "no arguments"},
    {"peek", "a memory window, not a bus: the SysMemory tests refuse the same words"},
    {"poke", "a memory window, not a bus: the SysMemory tests refuse the same words"},
    {"immrr", "a memory window, not a bus: the SysMemory tests refuse the same words"},
    {"immrw", "a memory window, not a bus: the SysMemory tests refuse the same words"},
    {"trigger", "a memory window, not a bus: the SysMemory tests refuse the same words"},
    {"mcs2bin", "file names only"},
    {"mcs2hex", "file names only"},
    {"bit2mcs", "file names only"},
    {"bit2hex", "file names only"},
    {"set-target", "a target letter"},
    {"set-flag", "a flag name"},
    {"unset-flag", "a flag name"},
    {"list-flags", "no arguments"},
    {"debug-print", "on or off"},
    {"xfp-test", "no arguments"},
    {"fpga", "a file name and -v"},
    {"zbt-init", "no arguments"},
    {"zbt-prog-eep", "a dialogue: its answers are checked by the prompts"},
    {"sfp-prog-1394", "a dialogue: its answers are checked by the prompts"},
    {"passive-parse-pmd", "a file name"},
    {"passive-prog-eep", "its slot is the one passive-dump-eep reads"},
    {"sbt-prog-eep", "a dialogue: its answers are checked by the prompts"},
    {"pec", "the pin exerciser's own parser (locations, controllers, commands)"},
    {"qcx", "a menu: its answers are checked by the prompts"},
    {"net-test", "its card prompt reads the numbers"},
    {"stats", "no arguments"},
    {"reset-stats", "no arguments"},
    {"ibridge-start", "an address, not a bus transfer: the ibridge tests"},
    {"ibridge-stop", "no arguments"},
    {"ibridge-dump", "no arguments"},
    {"altera-reboot", "no arguments"},
    {"altera-status", "no arguments"},
    {"altera-flash-info", "no arguments"},
    {"altera-read-info", "no arguments"},
    {"altera-read-meta", "no arguments"},
    {"altera-read-fat", "no arguments"},
    {"altera-read-control", "no arguments"},
    {"altera-swap-active", "no arguments"},
    {"altera-get", "no arguments"},
    {"altera-pem", "words only"},
    {"s3an-read-info", "no arguments"},
    {"s3an-read-status", "no arguments"},
    {"s3an-read-meta", "no arguments"},
    {"s3an-read-control", "no arguments"},
    {"s3an-get", "no arguments"},
    {"s3an-icap", "words only"},
    {"s3an-test", "file names only"},
    {"s3an-reboot", "no arguments"},
    {"s3an-status", "no arguments"},
    {"zyk-test-freq", "no arguments"},
    {"zyk-read-freq", "no arguments"},
    {"gqz-test-clr", "no arguments"},
    {"gqz-test-read", "no arguments"},
    {"qz-spi", "words only"},
    {"sw-reset", "no arguments"},
    {"sw-mng", "on or off as a number: the sw tests"},
    {"sw-start", "no arguments"},
    {"sw-clear-lt", "no arguments"},
    {"sw-enable-stm", "no arguments"},
    {"sw-dump-lt", "no arguments"},
    {"sw-dump-static", "indexes it skips when they are none"},
    {"sw-ls", "ports it skips when they are none"},
    {"sw-dump-counters", "no arguments"},

    {"qcx-bp-conf-write-file", "a file name"},
    {"qcx-bp-conf-read", "no arguments"},

    {"ngb-dump", "no arguments"},
    {"ngb-loopback", "no arguments"},
    {"startrx", "no arguments"},
    {"stoprx", "no arguments"},
    {"osa-fun", "no arguments"},
    {"osa-wavelength", "no arguments"},
    {"osa-test-delay", "no arguments"},
    {"osa-init", "no arguments"},
    {"osa-sysinfo", "no arguments"},
    {"osa-error", "no arguments"},
    {"osa-sensor", "a file name"},
    {"osa-reset", "no arguments"},
    {"osa-dump-pem", "no arguments"},
    {"osa-sensordata", "no arguments"},
    {"i2cdevidtest", "no arguments"},
    {"spi-autopoll", "on or off"},
    {"spitest", "no arguments"},
};

// The words of a row's line: the valid one, or with word `bad` put in
// place of numeric word `which` (null: its one-past value).  A numeric
// word written {valid|past|-1} takes -1 (no register offset): *takes_minus
// tells.
std::string numw_line(const char *line, int which, const char *bad, int *count, bool *takes_minus = nullptr)
{
    std::string out;
    int n = 0;
    // Characters outside braces are copied one at a time, and each braced group is replaced by a
    // single word. A which of -1 equals no group number, so it yields the line with every word
    // valid; the callers use that both to build the valid line and just to learn the count.
    for (const char *p = line; *p;) {
        if (*p != '{') {
            out += *p++;
            continue;
        }
        // A row must close each brace it opens and must have a bar inside: the position of the
        // closing brace is used without a test, here and in the step past the group.
        const char *close = strchr(p, '}');
        std::string inside(p + 1, close);
        // For {0|100|-1} the inside is "0|100|-1", with bar at 1 and bar2 at 5, so past is the 3
        // characters from position 2, "100". For {50|80} there is no second bar, and past runs to
        // the end of the group.
        size_t bar = inside.find('|'), bar2 = inside.find('|', bar + 1);
        std::string valid = inside.substr(0, bar);
        std::string past = inside.substr(bar + 1, bar2 == std::string::npos ? std::string::npos : bar2 - bar - 1);
        if (n == which) {
            out += bad ? bad : past;
            // Written only when the chosen word is reached, so the caller has to start it at
            // false. The third alternative is not read; that it exists is what exempts the word
            // from the -1 trial.
            if (takes_minus)
                *takes_minus = bar2 != std::string::npos;
        } else {
            out += valid;
        }
        // Groups are counted whether or not they were replaced, so *count is the number of numeric
        // words in the row for any value of which.
        n++;
        p = close + 1;
    }
    if (count)
        *count = n;
    return out;
}

// Whether the output holds one of the refusal's texts, or the shell's
// refusal of a declared command (the word, its range, the usage).
bool numw_refused(const std::string &out, const char *refusal)
{
    // The words " is not " can turn up in ordinary output, so they count as a refusal only
    // together with "usage: ". When both are there the function answers without looking at the
    // row's own texts, which lets a row pass when its command is refused by the shell before its
    // own code prints anything.
    if ((kit_shell::has(out, " is not ") || kit_shell::has(out, "which no form of the command takes")) &&
        kit_shell::has(out, "usage: "))
        return true;
    // The split is made at every bar, including one that belongs to a usage text. "Usage:
    // altera-detect <slot | devid>" is therefore searched as "Usage: altera-detect <slot " and as
    // " devid>", and either piece is enough. The comparison keeps the blanks around a bar, so they
    // must match the printed text.
    std::stringstream texts(refusal);
    for (std::string text; std::getline(texts, text, '|');)
        if (kit_shell::has(out, text))
            return true;
    return false;
}

// What one line did: its output on both streams, and the transfers.
struct numw_run {
    std::string out;
    // Entries in the simulator's log since the line was started; numw_type empties the log first,
    // so nothing from an earlier line is included.
    size_t moved;
};

// Runs a line through the shell's own splitting and dispatch, in this process, so settings and
// detected devices stay in place for the next call. That is why a detect typed through this
// function prepares the line typed after it.
numw_run numw_type(const std::string &line)
{
    // rigsh_split takes a writable buffer and line is const, hence the copy. It stays in scope
    // until rigsh_parse has returned, since that call still works with the word pointers.
    std::string text = line;
    char *words[RIGSH_MAX_WORDS + 1];
    int n = rigsh_split(text.data(), words, RIGSH_MAX_WORDS);
    // Clearing has to come right before the command. The detect that prepares a row moves bytes
    // itself, and without this they would be counted against a line that is expected to move
    // nothing.
    sim_log_clear();
    // googletest allows one capture per stream at a time, so both must be closed again before this
    // function is called once more, and a caller must not hold a capture of its own around it.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    rigsh_parse(n, words);
    // The capture redirects the file descriptors, so text still held in the stdio buffers has to
    // be written out while they are redirected.
    fflush(stdout);
    fflush(stderr);
    std::string out = testing::internal::GetCapturedStdout();
    // The errors are appended after the normal output, so a refusal is found on whichever stream
    // it was printed. The order in which the two streams were written relative to each other is
    // not kept.
    out += testing::internal::GetCapturedStderr();
    return {out, sim_log().size()};
}

// The record of each loader group as the shell starts with it.
const altera_loader numw_altera_initial = rigsh_altera;
// Copied while the statics of this file are initialised, before a test has typed a command. SetUp
// and TearDown both assign the copies back, so what a detect stored in one test does not reach the
// next.
const s3an_loader numw_s3an_initial = rigsh_s3an;

// The simulated chassis has an altera module in slot 2, an s3an module in slot 3 and a Fibre
// Channel card in slot 14, and the slot numbers in the rows and in prepare() rely on that layout.
// googletest builds a new fixture for each TEST_F, but all rows of a table run inside one of them,
// so the modules are not reset from row to row.
class Numbers : public testing::Test {
protected:
    // As a member it is constructed before SetUp and destroyed after TearDown. The input files are
    // written and opened by bare names, so the directory has to be in place for that whole span.
    testsupport::in_temp_dir dir;

    // The order matters: the chassis comes first because the two later modules are put into its
    // slots, then the loader records and input files are set, and rigsh_init runs last.
    void SetUp() override
    {
        (void)numw_own_ipc;
        // A fatal assertion inside a called function only leaves that function. The macro makes
        // SetUp return as well, so no module is put into a chassis that did not start, and
        // googletest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(kit_shell::begin(
            R"({"chassis": {"kind": "sbt", "slots": 16}, "management_slot": 16,
                "slots": [{"slot": 2, "board_id": 601, "model": "altera"}]})"));
        // Only the altera module comes from the JSON text above; this one and the next are
        // described in code, checked, created and placed. The check comes before the creation, so
        // a description the model does not accept stops SetUp with the reason in error.
        sim_module_desc d;
        d.board_id = 600;
        d.revision = 1;
        d.model = "s3an";
        d.params = {{"status", 0x24}, {"pem", 1}, {"busy_polls", 1}};
        // An EEPROM of 256 bytes, all FF, which is how an erased part reads.
        d.eeprom = std::vector<uint8_t>(256, 0xFF);
        std::string error;
        ASSERT_EQ(sim_model_check(&d, &error), 0) << error;
        ASSERT_EQ(sim_slot_fill(3, sim_model_create(d), &error), 0) << error;
        // The card has 16 flash sectors, which is where the past value 16 of the xfl sector words
        // comes from. The rows that erase, protect or write control data name slot 14 for that
        // reason; a different card here would shift those limits.
        sim_module_desc fc;
        fc.board_id = 602;
        fc.model = "fc";
        fc.params = {{"in_loader", 1}, {"erase_busy_reads", 1}};
        ASSERT_EQ(sim_model_check(&fc, &error), 0) << error;
        ASSERT_EQ(sim_slot_fill(14, sim_model_create(fc), &error), 0) << error;
        // The loader records are globals that outlive the fixture, so each test starts from the
        // saved copies. The verbose setting has to follow the assignment, which would otherwise
        // overwrite it.
        rigsh_altera = numw_altera_initial;
        rigsh_altera.verbose = 0;
        rigsh_s3an = numw_s3an_initial;
        rigsh_stop_clear();
        // The stream is a temporary that closes at the end of the statement, so the 16 bytes are
        // on disk before a command opens the file. The same holds for the files written below.
        std::ofstream("img.bin") << std::string(16, 'x');
        std::ofstream("tbl.txt") << "1 1 50 0 5\n";
        // The S-record image behind the rows that take edc.s19; the zyk, hjx and lpw commands all
        // read this one copy. If the source cannot be opened, the copy stays empty and the trouble
        // first shows in those rows.
        std::ifstream image(std::string(RIGSH_EDC_DATA) + "/zyk-90.s", std::ios::binary);
        std::ofstream("edc.s19") << image.rdbuf();
        // The start-up output is captured and dropped. The capture is closed again before SetUp
        // ends because numw_type opens its own for each line.
        testing::internal::CaptureStdout();
        rigsh_init();
        fflush(stdout);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // The cache is freed before the record is assigned, as the assignment overwrites the only
        // pointer to it used here. When no detect has allocated a cache the pointer is null, and
        // free accepts that.
        free(rigsh_altera.flash_info.cache);
        rigsh_altera = numw_altera_initial;
        rigsh_s3an = numw_s3an_initial;
        // The clock is stopped only if it is running under manual control, so that a test which
        // leaves it that way does not hand it on to the next one.
        if (clock_manual_running())
            clock_manual_stop();
        kit_shell::end();
    }

    // The loader commands work on the module their detect found, the qz
    // commands on the slot qz-slot set.
    static void prepare(const char *line)
    {
        // The prefix is compared from the start of the line, so "gqz-" rows do not match "qz-" and
        // "qcx-xfl-" rows do not match "xfl-". The caller passes the row as written in the table,
        // which works because the command name stands before the first brace. The output of the
        // preparing line is dropped; if a detect fails, it shows only in the row that follows.
        if (strncmp(line, "altera-", 7) == 0)
            numw_type("altera-detect 2");
        if (strncmp(line, "s3an-", 5) == 0)
            numw_type("s3an-detect 3");
        if (strncmp(line, "qz-", 3) == 0)
            numw_type("qz-slot 3");
        // Slot 14 is detected for each xfl row, also for those that name slot 3, since the sector
        // limits are those of the flash found there.
        if (strncmp(line, "xfl-", 4) == 0)
            numw_type("xfl-detect 14");
    }
};

TEST_F(Numbers, EveryCommandHasARowOrSaysWhyNot)
{
    // Only the first word of each line is kept, so the several rows of a command such as
    // altera-erase become one name.
    std::set<std::string> rowed;
    for (const numw_row &r : numw_rows)
        rowed.insert(std::string(r.line).substr(0, std::string(r.line).find(' ')));
    for (int i = 0; i < rigsh_count(); i++) {
        std::string name = rigsh_name(i);
        SCOPED_TRACE(name);
        bool has_row = rowed.count(name) > 0;
        bool out = numw_left_out.count(name) > 0;
        // The inequality fails in both directions: for a command that is in neither list, and for
        // one that got a row while its reason for having none was left in place.
        EXPECT_TRUE(has_row != out) << (has_row ? "both a row and left out" : "neither a row nor left out");
    }
    // The loop goes over the registry, so it cannot notice a row or a reason whose command no
    // longer exists. The fixed total catches that, and it has to be changed whenever a command is
    // added or removed.
    EXPECT_EQ(rigsh_count(), 262);
}

// The commands that erase or rewrite a flash, a control page, a FAT or an
// EEPROM read every word against its declaration before they run; every
// declaration reads as one and names only bounds a group registered.
TEST_F(Numbers, DestructiveCommandsDeclareTheirWords)
{
    const char *const destructive[] = {
        "xfl-erase", "xfl-protect", "xfl-write-ctrl", "xfl-write-file", "xfl-prog",
        "qcx-xfl-erase", "qcx-xfl-write-file", "qcx-xfl-initial-dnload", "qcx-xfl-set_primary_bank",
        "altera-erase", "altera-write-control", "altera-write-fat", "altera-write-flash", "altera-set-active",
        "s3an-erase", "qcx-10g-mr-edc-clear", "qcx-10g-mr-edc-write",
    };
    for (const char *name : destructive) {
        SCOPED_TRACE(name);
        // A null here means that the command is registered without a declaration of its words, and
        // so would read them in its own code.
        EXPECT_NE(rigsh_args_at(rigsh_find(name)), nullptr);
    }
    // This loop covers the whole registry and not just the list above. A command without a
    // declaration passes null on to rigsh_args_valid, which has to answer 0 for it too.
    for (int i = 0; i < rigsh_count(); i++) {
        SCOPED_TRACE(rigsh_name(i));
        char why[128] = "";
        EXPECT_EQ(rigsh_args_valid(rigsh_args_at(i), why, sizeof why), 0) << why;
    }
    // Three declarations that must be turned down, to show that the check above is able to fail: a
    // bound name that no group registered, a required argument after an optional one, and a range
    // whose low end 5 lies above its high end 1.
    char why[128] = "";
    EXPECT_EQ(rigsh_args_valid("<n:d0-1@no_such_bound>", why, sizeof why), -1);
    EXPECT_EQ(rigsh_args_valid("[<a:d0-1>] <b:d0-1>", why, sizeof why), -1);
    EXPECT_EQ(rigsh_args_valid("<a:d5-1>", why, sizeof why), -1);
}

TEST_F(Numbers, AWordThatIsNoNumberOfItsArgumentMovesNothing)
{
    for (const numw_row &r : numw_rows) {
        int count = 0;
        // Called only for the count; the line it returns is dropped.
        numw_line(r.line, -1, nullptr, &count);
        // A row without braces would run no variant at all and pass unnoticed, so it stops the
        // test instead.
        ASSERT_GT(count, 0) << r.line;
        for (int which = 0; which < count; which++) {
            // "zz" is no number in hexadecimal either, and null selects the past value written in
            // the row. The cast is needed because the elements of a braced list in a range-for
            // must share one type, and a plain nullptr does not. A row with three numeric words
            // gives nine lines, or eight when one of them takes -1, as with i2cr.
            for (const char *bad : {"zz", static_cast<const char *>(nullptr), "-1"}) {
                bool takes_minus = false;
                std::string line = numw_line(r.line, which, bad, nullptr, &takes_minus);
                // For a word marked this way -1 is a valid value, so no refusal can be expected.
                // The test of bad comes before strcmp, which must not be given null.
                if (takes_minus && bad && strcmp(bad, "-1") == 0)
                    continue;
                SCOPED_TRACE(line);
                // Repeated for every variant and not once per row, so that each bad word meets a
                // freshly detected module or a freshly set slot.
                prepare(r.line);
                numw_run run = numw_type(line);
                EXPECT_EQ(run.moved, 0u) << "@@ " << line << "\n" << run.out;
                // An empty log alone would not be enough: a command that ignored the line without
                // a word would pass. The refusal shows that the word was read and turned down.
                EXPECT_TRUE(numw_refused(run.out, r.refusal)) << "@@ " << line << "\n" << run.out;
            }
        }
    }
}

TEST_F(Numbers, TheSameLinesWithValidWordsDoTheirWork)
{
    for (const numw_row &r : numw_rows) {
        // These rows have had their bad words checked in the previous test; here there is nothing
        // left to do for them.
        if (r.valid == NUMW_UNRUN || r.valid == NUMW_OWN)
            continue;
        std::string line = numw_line(r.line, -1, nullptr, nullptr);
        SCOPED_TRACE(line);
        prepare(r.line);
        numw_run run = numw_type(line);
        if (r.valid == NUMW_MOVES) {
            EXPECT_GT(run.moved, 0u) << "@@ " << line << "\n" << run.out;
        } else {
            // Only NUMW_SETS gets here. That the log stays empty and no refusal is printed is
            // checked, but the new value of the setting is not read back.
            EXPECT_EQ(run.moved, 0u) << "@@ " << line << "\n" << run.out;
        }
        EXPECT_FALSE(numw_refused(run.out, r.refusal)) << "@@ " << line << "\n" << run.out;
    }
}

// Lines whose every word is a number of its field but one misses the
// device present (the flash detected, an image slot, a window, the
// chassis's slots and ports), or whose value would be folded into its field:
// each is refused naming the word, before anything moves on the bus.
struct numw_device_row {
    const char *prepare;  // the detect the command works after, or ""
    const char *line;
    // Searched as one piece, not split at bars like the refusal of numw_row. Many of these texts
    // include the allowed range, so they also check that the limit was worked out from the device
    // or from the words before.
    const char *says;
};

// The limits follow from what is left after the earlier words. Sector 14 of 16 leaves 2, hence
// "1-2"; an altera flash of 0x800000 bytes leaves 0x1000 after offset 0x7ff000, hence "1-4096"; an
// EDC read at fff0 leaves 10 in hexadecimal before 10000. The location 1.259 shows the folding:
// kept in eight bits, 259 would become 3, which is a slot in range, so it has to be refused before
// it is narrowed.
const numw_device_row numw_device_rows[] = {
    // the flash detected in slot 14: 16 sectors
    {"xfl-detect 14", "xfl-erase 14 14 5", "nsectors '5' is not 1-2 (decimal) (the flash detected in slot 14 has 16 sectors)"},
    {"xfl-detect 14", "xfl-erase 14 16", "sector '16' is not 0-15"},
    {"xfl-detect 14", "xfl-erase 14 all zz", "sector 'all' is not"},
    {"xfl-detect 14", "xfl-write-ctrl 14 99 200", "pri '99' is not 0-15"},
    {"xfl-detect 14", "xfl-write-ctrl 14 2 16", "sec '16' is not 0-15"},
    {"xfl-detect 14", "xfl-protect 14 1 99", "sector '99' is not 0-15"},
    // the altera flash detected in slot 2: 128 sectors, 4 images
    {"altera-detect 2", "altera-write-control 200 0x1000", "sector '200' is not 0-127"},
    {"altera-detect 2", "altera-write-control 1 0x1000 0x80 0x1000", "sector '0x80' is not 0-127"},
    {"altera-detect 2", "altera-write-fat 1 0x300000", "size '0x300000' is not 0-"},
    {"altera-detect 2", "altera-erase 0x7ff000 0x2000", "length '0x2000' is not 1-4096"},
    {"altera-detect 2", "altera-erase 0x800000 1", "offset '0x800000' is not 0-8388607"},
    {"altera-detect 2", "altera-erase sector 128", "sector '128' is not 0-127"},
    {"altera-detect 2", "altera-erase zz", "'zz' is not"},
    {"altera-detect 2", "altera-read-flash - 0x7fffff 2", "length '2' is not 1-1"},
    // loader commands read their words before the module is asked anything
    {"s3an-detect 3", "s3an-erase zz", "'zz' is not"},
    {"s3an-detect 3", "s3an-erase sector", "'sector' is not all or control"},
    // cross-connect locations: slots 1-8, EDC ports 1-18; erase words
    {"", "qcx-10g-mr-edc-clear 1.259.2", "slot 259 is not 1-8"},
    {"", "qcx-10g-mr-edc-write 1.3.19 edc.s19", "port 19 is not 1-18"},
    {"", "qcx-10g-mr-edc-read 1.3.2 fff0 20", "len '20' is not 1-10"},
    {"", "qcx-xfl-erase 1.1 all zz", "sector 'all' is not"},
    {"", "qcx-xfl-erase 1.1 zz", "'zz' is not"},
    {"", "qcx-xfl-erase 1.9 all", "slot 9 is not 0-8"},
    {"", "qcx-xfl-initial-dnload 1.259 x.rev", "slot 259 is not 0-8"},
    // values the field would fold
    {"", "fpgaw b 10 1ff", "data '1ff' is not 0-ff"},
    {"", "fpgaw bx 10 5", "'bx' is not b or s or l"},
    {"", "spiw 0x110 5", "bad number 0x110"},
    {"", "cdrw 0x85 5", "bad number 0x85"},
    {"", "pout 21 1400 0", "bad number 1400"},
    {"", "bank-sel 21 0 5", "bad number 5"},
    {"", "vbqw 2e 2 1016 21", "Usage: vbqw"},
    {"", "vbqw 2e 2 fff 1 2", "Usage: vbqw"},
    {"", "sw-write-static 1 00:11:22:33:44:55 -1 0", "sw-write-static <index>"},
    {"", "sw-write-static 1 00:11:22:33:44:55 0x20 0", "sw-write-static <index>"},
    {"", "voa-wr-test 2b tx 1500 1", "Usage: voa-wr-test"},
    {"", "voa-wr-ck-test 2b 400", "Usage: voa-wr-ck-test"},
    {"", "page-r 28 12 16 2 d", "usage: page-r"},
    {"", "page-r 28 12 16 2 -D", "usage: page-r"},
    {"", "qsfp-r-up 28 1 80 100", "Invalid length 100"},
    {"", "lpw-edc-r 28 1 f0 80", "usage: lpw-edc-r"},
    {"", "pec 1.3 brownout zz ms", "Bad argument: zz"},
    {"", "pec 1.3 brownout 10", "requires two arguments"},
    {"", "i2cw -1 0 5", "invalid devid -1"},
    {"", "qz-slot 0x3", "out of range (0x3)"},
};

TEST_F(Numbers, AWordPastTheDevicePresentOrItsFieldMovesNothing)
{
    for (const numw_device_row &r : numw_device_rows) {
        SCOPED_TRACE(r.line);
        if (*r.prepare)
            numw_type(r.prepare);
        // The detect above is a separate line, so its transfers are not part of this run's count.
        // What it detected stays set for the rows that follow as well.
        numw_run run = numw_type(r.line);
        EXPECT_EQ(run.moved, 0u) << "@@ " << r.line << "\n" << run.out;
        // The expected text names the word or its range, which tells this refusal from an
        // unrelated one that would leave the log just as empty.
        EXPECT_TRUE(kit_shell::has(run.out, r.says)) << "@@ " << r.line << "\n" << run.out;
    }
}

// The forms the declarations add to the strict reader's: every declared
// command's numeric words refuse trailing junk, fractions and values past
// 64 bits before anything moves.
TEST_F(Numbers, DeclaredCommandsRefuseEveryMalformedNumber)
{
    for (const numw_row &r : numw_rows) {
        std::string name = std::string(r.line).substr(0, std::string(r.line).find(' '));
        // Commands that read their words in their own code are left out, since the wording checked
        // below is that of the declared ones.
        if (!rigsh_args_at(rigsh_find(name.c_str())))
            continue;
        int count = 0;
        numw_line(r.line, -1, nullptr, &count);
        for (int which = 0; which < count; which++) {
            // Each of these is malformed or too large in decimal and in hexadecimal, so one list
            // serves fields of either base. The last two are both 2 to the power 64, one past the
            // largest unsigned 64-bit value: a reader that wrapped around would take them for 0,
            // which many of these fields accept.
            for (const char *bad : {"12x", ".5", "18446744073709551616", "0x10000000000000000"}) {
                std::string line = numw_line(r.line, which, bad, nullptr);
                SCOPED_TRACE(line);
                prepare(r.line);
                numw_run run = numw_type(line);
                EXPECT_EQ(run.moved, 0u) << "@@ " << line << "\n" << run.out;
                // Stricter than numw_refused: the output has to quote the bad word itself, so a
                // general usage text does not satisfy it and the row's own refusal texts play no
                // part.
                EXPECT_TRUE(kit_shell::has(run.out, bad)) << "@@ " << line << "\n" << run.out;
            }
        }
    }
}

}  // namespace
