// The register-managed remote modules' model (board ids 222, 223, 229, 230,
// 239, 240, 246, 247, 312, 313, 346, 347, 352, 353): the sbt controller of a
// CO module whose pin words report the remote unit at the far end of its
// fibre, and the 13 bytes of the remote's extended data at 0x58 (its MAC
// address at 6-11), which answer while pout bank 0 bit 9 is set.  Board ids
// above 252 are EEPROM-described (the controller answers the "idc"
// parameter).  Every pin bit reads from the model (no pout echo); the
// settings the module shows in force follow their pout bits at every read:
// port 1's loopback (pout 0 bit 2 at pin 0 bit 1) and LIN (pout 0 bit 3 at
// pin 0 bit 4) of the single-remote modules, the F2RM's selected channel
// (pout 1 bit 1 at pin 0 bit 10).
//
// As delivered: managed and CO (pin 0 bits 0 and 3 high), the remote
// managed and a CPE, no remote.  The single-remote modules report on bank
// 0-3 as the EFRM does, the F2RM (229, 230) its remotes A and B.  Pin bank 4
// (the F2RM's PORT_IS_FL1) cannot be told apart from bank 0 on the wire
// (sbt.h), so reads of it answer bank 0.
#pragma once

#include "simhw/modules/sbt.h"

#include <cstdint>
#include <memory>

constexpr uint32_t SIM_EFRM_EXT_DEV = 0x58;
constexpr uint32_t SIM_EFRM_EXT_SIZE = 13;
constexpr uint32_t SIM_EFRM_EXT_MAC = 6;
constexpr int SIM_EFRM_REMOTE_A = 0, SIM_EFRM_REMOTE_B = 1;

struct sim_efrm_controller : sim_sbt_controller {
    bool f2rm;                          // two remotes, A and B
    bool ext_answers = true;            // the extended data is fitted
    std::shared_ptr<sim_memory> ext;    // the extended data

    sim_efrm_controller(uint8_t idc, uint8_t revision, bool f2rm);
    int read(const sim_xfer &x, uint8_t *out) override;

    // The remote answers on its fibre (single-remote modules: remote A).
    void set_remote_present(int remote, bool on);
    // The remote's kind id, 0-7 (0 none).
    void set_remote_kind(int remote, uint32_t kind);
    void set_reflection(bool on);
    void set_remote_co(bool on);             // the far module's switch says CO
    void set_remote_managed(int remote, bool on);
    void set_loopback_indication(bool on);
    void set_remote_power_fail(int remote, bool on);
    // The far F2RM is reached on its first fibre (EFRM: the one flag; F2RM:
    // of remote A or B).
    void set_fl1(int remote, bool on);
    void set_cpe(bool on);                   // the module's own CO/CPE switch
    void set_managed(bool on);               // its management switch
    bool ext_enabled() const;

private:
    void set_bit(int bank, int bit, bool on);
};

// The controller of the module in a slot, or null.  Valid under the board
// lock.
sim_efrm_controller *sim_vx520_efrm_controller(uint32_t slot);
