// Every loader kind the catalogues name, every action, every state, asked
// as a client's check meets it: off the poller, on an element of the
// read-only copy (its loader without kind data).  What the SysLoader and
// SysNVArea rows show decides each answer, and a refused action leaves
// the rows as they were.
#include "loader_fixture.h"

#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"
#include "sbtd/csl/codes.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct loader_kind_case {
    std::string name;  // the first board that uses it
    const ElementOps *ops;
    uint32_t type;     // ELEMENT_CHASSIS or ELEMENT_SLOT
};

// The element operations of every board that loads firmware, each once.
std::vector<loader_kind_case> loader_kinds()
{
    std::vector<loader_kind_case> kinds;
    auto take = [&](const char *name, const ElementOps *ops, uint32_t type) {
        if (!ops || !ops->loader_cmd)
            return;
        for (const loader_kind_case &k : kinds)
            if (k.ops == ops)
                return;
        kinds.push_back({name ? name : "?", ops, type});
    };
    for (int i = 0; i < module_catalogue_size; i++)
        if (const slot_driver *d = module_catalogue[i].driver)
            take(module_catalogue[i].name, d->elem_ops, ELEMENT_SLOT);
    for (int i = 0; i < chassis_catalogue_size; i++)
        if (const chassis_driver *d = chassis_catalogue[i].driver)
            take(chassis_catalogue[i].name, d->elem_ops, ELEMENT_CHASSIS);
    return kinds;
}

enum class state { idle, loading, erased, invalid, all_erased };

struct state_case {
    const char *name;
    state what;
};

constexpr state_case STATES[] = {
    {"idle", state::idle},
    {"loading", state::loading},
    {"bank 2 erased", state::erased},
    {"bank 2 invalid", state::invalid},
    {"every bank erased", state::all_erased},
};

template <typename F>
int off_poller(F f)
{
    int rc = 0;
    std::thread t([&] { rc = f(); });
    t.join();
    return rc;
}

bool valid(uint32_t status)
{
    return status == NV_BANK_PRIMARY || status == NV_BANK_BACKUP;
}

class LoaderActions : public LoaderTest {
protected:
    // The element of `kind` with a loader as the read-only copy holds it in
    // state `s`; its bank count.
    int make(const loader_kind_case &kind, state s)
    {
        e = kind.type == ELEMENT_CHASSIS ? chassis1 : slot3;
        e->ops = kind.ops;
        e->flags |= ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
        LoaderReq *req = e->loader->req;
        *req = {};
        req->status = LOADER_IDLE;
        if (s == state::loading) {
            req->status = LOADER_TRANSFERRING;
            req->total = 1000;
            req->remaining = 490;
        }
        e->loader->dnload = nullptr;
        e->loader->swap = nullptr;
        e->loader->reload = nullptr;
        int32_t banks = 0;
        if (!kind.ops->getNVAreaBanks || kind.ops->getNVAreaBanks(e, &banks, GET_OP_OPER) != 0)
            banks = 0;
        banks = std::min<int32_t>(banks, static_cast<int32_t>(std::size(e->loader->bank_status)));
        e->loader->banks_seen = static_cast<uint32_t>(banks);
        for (int b = 0; b < banks; b++) {
            uint32_t status = b == 0 ? NV_BANK_PRIMARY : NV_BANK_BACKUP;
            if (s == state::all_erased || (b == 1 && s == state::erased))
                status = NV_BANK_ERASED;
            if (b == 1 && s == state::invalid)
                status = NV_BANK_INVALID;
            e->loader->bank_status[b] = status;
        }
        return banks;
    }

    std::string text(const sbuf &b) { return b.buf ? b.buf : ""; }

    // The element's reason for its last refusal, taken.
    std::string reason()
    {
        std::string t = text(e->msg);
        elem_msg_free(e);
        return t;
    }

    element *e = nullptr;
};

// The rows' word on each action, and the reason of every refusal.
TEST_F(LoaderActions, EveryKindAnswersWhatItsRowsShow)
{
    const std::vector<loader_kind_case> kinds = loader_kinds();
    // The xfl chassis and slots, the in-system and serial-configuration
    // flash modules, the Fibre Channel card, the service and the
    // remote-managed modules: a catalogue that lost its loaders is no proof.
    ASSERT_GE(kinds.size(), 6u);
    for (const loader_kind_case &kind : kinds) {
        for (const state_case &s : STATES) {
            SCOPED_TRACE(kind.name + ", " + s.name);
            const int banks = make(kind, s.what);
            if (banks < 2 && (s.what == state::erased || s.what == state::invalid))
                continue;
            SysLoaderRow before{};
            ASSERT_EQ(0, loader_get_sess_struct(e, &before));
            const Loader snapshot = *e->loader;
            const bool transferring = before.Status == LOADER_TRANSFERRING;

            sbuf msg{};
            // A load, a second one among them.
            int r = off_poller([&] { return loader_check(e, LOADER_CMD_DNLOAD, 0, &msg); });
            EXPECT_EQ(transferring, r != 0) << "load";
            EXPECT_EQ(transferring, !text(msg).empty()) << "load: " << text(msg);
            sbfree(&msg);

            // A stop is taken exactly when the row offers it.
            r = off_poller([&] { return loader_abort(e, SET_OP_CHECK, &msg); });
            EXPECT_EQ(before.Abort == LOADER_SUPPORTED, r == 0) << "stop: " << text(msg);
            if (r != 0)
                EXPECT_FALSE(text(msg).empty()) << "stop";
            sbfree(&msg);

            for (int cmd : {LOADER_CMD_SWAP_PRIMARY, LOADER_CMD_RELOAD}) {
                r = off_poller([&] { return loader_request(e, cmd, SET_OP_CHECK, &msg); });
                bool refused = transferring;
                if (cmd == LOADER_CMD_SWAP_PRIMARY && banks >= 2)
                    refused = refused || e->loader->bank_status[0] != NV_BANK_PRIMARY ||
                              !valid(e->loader->bank_status[1]);
                if (refused) {
                    EXPECT_NE(0, r) << "command " << cmd;
                    EXPECT_FALSE(text(msg).empty()) << "command " << cmd;
                }
                sbfree(&msg);
            }

            // Every bank made primary through the NV-area object.
            for (int b = 1; b <= banks; b++) {
                r = off_poller([&] { return e->ops->setNVArea(e, b, SET_OP_CHECK); });
                const std::string why = reason();
                if (transferring || !valid(e->loader->bank_status[b - 1])) {
                    EXPECT_NE(0, r) << "bank " << b;
                    EXPECT_FALSE(why.empty()) << "bank " << b;
                }
            }

            // Nothing asked changed what the rows show.
            SysLoaderRow after{};
            ASSERT_EQ(0, loader_get_sess_struct(e, &after));
            EXPECT_EQ(0, memcmp(&before, &after, sizeof before));
            EXPECT_EQ(0, memcmp(snapshot.bank_status, e->loader->bank_status, sizeof snapshot.bank_status));
            EXPECT_EQ(0, queued());
        }
        e->ops = e->type == ELEMENT_CHASSIS ? &test_kind_chassis_ops : &test_kind_slot_ops;
    }
}

// A slot whose module left has no loader: every action is refused with
// its reason, and nothing is queued.
TEST_F(LoaderActions, AnEmptySlotRefusesEveryAction)
{
    freeLoader(slot3->loader);
    slot3->loader = nullptr;
    slot3->ops = &default_slot_elem_ops;
    sbuf msg{};
    EXPECT_NE(0, off_poller([&] { return loader_check(slot3, LOADER_CMD_DNLOAD, 0, &msg); }));
    EXPECT_NE(0, off_poller([&] { return loader_abort(slot3, SET_OP_CHECK, &msg); }));
    EXPECT_EQ("1.3 does not support loader\n1.3 does not support loader", text(msg));
    sbfree(&msg);
    for (int cmd : {LOADER_CMD_SWAP_PRIMARY, LOADER_CMD_RELOAD})
        EXPECT_NE(0, off_poller([&] { return loader_request(slot3, cmd, SET_OP_CHECK, &msg); }));
    for (int b : {1, 2})
        EXPECT_NE(0, off_poller([&] { return slot3->ops->setNVArea(slot3, b, SET_OP_CHECK); }));
    char swap[] = "swap-primary", at[] = "1.3";
    char *argv[] = {swap, at};
    sbuf out{};
    EXPECT_EQ(-1, off_poller([&] { return firmware_cmd(2, argv, &out); }));
    EXPECT_NE(text(out).find(" does not support 'swap-primary'\n"), std::string::npos) << text(out);
    sbfree(&out);
    EXPECT_EQ(0, queued());
}

}  // namespace
