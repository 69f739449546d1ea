// The re-plug pass: on each chassis description, every setting the store
// replays into a module that comes up is committed with a valid value other
// than the one in force and the default, all of them at once, and seen
// reaching the modules; then every module but the management module is
// taken out and a fresh one of the same board (no configured mark) put in
// its place.  The fresh modules must come up with every setting: admin and
// oper read the value again and the models hold what the settings made of
// them (the bytes of their memories, the objects of their commit logs).
// Then every module is swapped at once for a fresh one, with no gap sbtd
// could see: a message-managed module's swap must be noticed, and
// everything must come back again.  Every port of each module is taken.  What the store keeps
// out of the replay is listed with the reason its leaf gives.  Part of the sweep's program: sweep_test.cpp includes it, inside
// its own unnamed namespace, after the harness it builds on.
#pragma once

constexpr int SW_GET_DEFAULT = 0;

// Why a configurable leaf is not replayed into a module that comes up.
const char *replay_exclusion(const oid_entry *leaf)
{
    const uint32_t flags = leaf->leaf.flags;
    if (flags & LEAF_NOT_STORED)
        return "not stored: applied when set, the store keeps nothing to replay";
    if ((flags & LEAF_RESTORE_MASK) != LEAF_RESTORE_MATCH)
        return "not marked for the plug-in restore: the module's own value holds";
    return nullptr;
}

// Faults the re-plug pass shows that are not mended yet, by object, check
// ("admin", "oper", or "model" for a module's memories and commit log under
// the name "*") and families, as the sweep's known faults: the report lists
// them instead of failing.  Remove a line once its fault is mended.  The
// checks after a quick swap are named "quick-swap <check>".
// A T3/E3 or T1/E1 converter swapped at once for a fresh one loses its
// far ends' settings: the far units' loopbacks, peers and register bytes
// do not come back after a swap sbtd does not see as a gap.
constexpr const char *QUICK_SWAP_FAR_ENDS = "the far ends of a converter swapped at once are not configured again";
constexpr std::array<KnownFault, 5> replug_faults{{
    {"tqsTorvPortLoopback", "quick-swap admin", QUICK_SWAP_FAR_ENDS, "SIM-481|SIM-662"},
    {"tqsTorvPortLoopback", "quick-swap oper", QUICK_SWAP_FAR_ENDS, "SIM-481|SIM-662"},
    {"tqsTorvPortRM*", "quick-swap oper", QUICK_SWAP_FAR_ENDS, "SIM-481|SIM-662"},
    {"*", "quick-swap model", QUICK_SWAP_FAR_ENDS, "SIM-481|SIM-662"},
    {"tqsTorvPortRM*", "quick-swap admin", QUICK_SWAP_FAR_ENDS, "SIM-481|SIM-662"},
}};

const KnownFault *replug_fault(const char *name, const char *check, const std::string &family)
{
    for (const KnownFault &k : replug_faults)
        if (name_matches(k.name, name) && strcmp(k.check, check) == 0 && family_matches(k.families, family))
            return &k;
    return nullptr;
}

// The objects of a module's commit log, each as its reply shows it.  A
// remote-managed unit without its mark is configured by one block, never
// setting by setting: what a block set counts as its SETs would.
std::set<std::string> commit_items(const json &reply)
{
    std::set<std::string> out;
    for (const char *key : {"commits", "block_settings"})
        for (const json &transaction : reply.value(key, json::array()))
            for (const json &object : transaction)
                if (object.is_array())
                    out.insert(object.dump());
    return out;
}

class Replug : public Sweep {
protected:
    struct Before {
        Read admin, oper;
        bool followed = false;  // oper showed the value before the re-plug
    };
    std::map<const Object *, Before> before;
    std::map<std::string, std::map<std::string, std::set<std::string>>> left_out;  // family -> reason -> leaves
    int management_slot = 0;
    std::map<const KnownFault *, std::set<std::string>> replug_seen;  // -> families
    std::string phase;  // the checks' prefix: "quick-swap " after a quick swap

    // A failed check fails the test unless its fault is a listed one.
    void judge(bool ok, const char *name, const char *check, const std::string &family, const std::string &detail)
    {
        if (ok)
            return;
        const std::string phase_check = phase + check;
        if (const KnownFault *k = replug_fault(name, phase_check.c_str(), family))
            replug_seen[k].insert(family);
        else
            ADD_FAILURE() << detail << " (" << family << ")";
    }

    // The family of a module's memory ("slot <n>/...") or commit log.
    std::string slot_family(int slot) const
    {
        for (const Element &e : elements)
            if (e.loc.table == TABLE_SLOT && !e.loc.remote && loc_chassis(&e.loc) == 1 && loc_slot(&e.loc) == slot)
                return e.family;
        return "";
    }

    // Every port of every module, those past the sweep's first few too: a
    // setting a module keeps per port comes back on each, and a module's
    // ports each read their own bits of its status.
    void every_port()
    {
        for (const Element &e : elements)
            if (e.loc.table == TABLE_PORT && plugged(e) &&
                std::none_of(targets.begin(), targets.end(), [&](const Target &t) { return t.element == &e; }))
                targets.push_back({e.loc, &e});
    }

    bool in_management_slot(const Element &e) const
    {
        return e.loc.table == TABLE_CHASSIS || (!e.loc.remote && loc_slot(&e.loc) == management_slot);
    }

    // The values to try, most telling first: a range's inner values before
    // its ends (an end may be a step the module rounds away), and for an
    // object naming a port by its ifIndex the module's own ports.
    static std::vector<Value> replay_candidates(const Object &o)
    {
        std::vector<Value> out;
        const std::string name = o.leaf->name;
        if (is_word(o.leaf->leaf.type) && name.ends_with("IfIndex") && !o.element->loc.remote)
            for (int port = 1; port <= 2 * SW_PORTS_PER_SLOT; port++)
                out.push_back(Value{loc_chassis(&o.element->loc) * 100000 + loc_slot(&o.element->loc) * 1000 + port, ""});
        std::vector<Value> all = candidates(o.leaf, &o.loc, o.admin, o.oper);
        if (!o.leaf->leaf.enums && o.leaf->range && is_word(o.leaf->leaf.type)) {
            const int64_t lo = all.front().word, hi = all.back().word;
            std::stable_sort(all.begin(), all.end(), [&](const Value &a, const Value &b) {
                return std::min(a.word - lo, hi - a.word) > std::min(b.word - lo, hi - b.word);
            });
        }
        out.insert(out.end(), all.begin(), all.end());
        return out;
    }

    // A valid value other than the one in force and the default, committed
    // at once: the next object's CHECK meets the state this one left.
    void commit_replayed(const Target &t, const oid_entry *leaf)
    {
        Object o{t.element, t.loc, leaf, get_value(&t.loc, leaf, SW_GET_ADMIN).v,
                 get_value(&t.loc, leaf, SW_GET_OPER).v};
        const Read def = get_value(&t.loc, leaf, SW_GET_DEFAULT);
        for (const Value &v : replay_candidates(o)) {
            if (v == o.admin || v == o.oper || (def.rc == 0 && v == def.v))
                continue;
            if (set_value(&t.loc, leaf, v, SW_SET_SUPPORTED).first != 0 ||
                set_value(&t.loc, leaf, v, SW_SET_CHECK).first != 0)
                continue;
            const auto [rc, msg] = set_value(&t.loc, leaf, v, SW_SET_COMMIT);
            if (rc != 0) {
                left_out[t.element->family]["refused at COMMIT after CHECK took it (the sweep judges it)"].insert(
                    leaf->name);
                return;
            }
            o.set = v;
            o.taken = o.kept = true;
            const Unobservable *u = unobservable_entry(leaf->name, t.element->family);
            o.committed = !(u && u->handling == STORE_ONLY);
            o.reason = u ? u->reason : nullptr;
            objects.push_back(o);
            return;
        }
        left_out[t.element->family]["no valid value other than the one in force and the default"].insert(
            leaf->name);
    }

    // Every configurable leaf of a target's row that sbtd supports there:
    // committed when the store replays it, else listed with the reason.
    // A column of a table indexed by the element's ifIndex is taken at
    // that table's row, once.
    void take(const Target &t)
    {
        const oid_entry *entry = oidtree_table(t.loc.table);
        for (const oid_entry *const *it = entry && entry->items ? entry->items : nullptr; it && *it; it++) {
            const oid_entry *leaf = *it;
            if (!(leaf->leaf.flags & LEAF_CONFIGURABLE) || !leaf->leaf.tag || is_csl_tag_metamib(leaf->leaf.tag) ||
                (!is_word(leaf->leaf.type) && !is_text(leaf->leaf.type)) ||
                (t.loc.table == TABLE_PORT && oid_row_table(leaf) != TABLE_PORT) ||
                (t.loc.table == TABLE_SLOT && oid_row_table(leaf) != TABLE_SLOT))
                continue;
            const Read admin = get_value(&t.loc, leaf, SW_GET_ADMIN);
            if (admin.rc != 0 || set_value(&t.loc, leaf, admin.v, SW_SET_SUPPORTED).first != 0)
                continue;
            const Unobservable *u = unobservable_entry(leaf->name, t.element->family);
            if (const char *why = replay_exclusion(leaf))
                left_out[t.element->family][why].insert(leaf->name);
            else if (u && (u->handling == NOT_COMMITTED || u->handling == COMMAND))
                left_out[t.element->family][std::string("not committed: ") + u->reason].insert(leaf->name);
            else
                commit_replayed(t, leaf);
        }
    }

    // Passes until oper shows every value a module takes, at most
    // SW_OPER_PASSES once the modules' waiting reports are fetched: the last
    // reads of every object.
    std::map<const Object *, Read> settle()
    {
        std::map<const Object *, Read> last;
        std::vector<const Object *> waiting;
        for (const Object &o : objects)
            if (o.committed)
                waiting.push_back(&o);
        auto read_waiting = [&] {
            std::erase_if(waiting, [&](const Object *o) {
                const Read &oper = last[o] = get_value(&o->loc, o->leaf, SW_GET_OPER);
                return oper.rc == 0 && oper.v == o->set;
            });
            return waiting.empty();
        };

        // The driver fetches a module's reports while its event flag is up,
        // which a report left over does not raise again: a pass at most.
        if (!read_waiting())
            await_pass_or([&] { return read_waiting() || reports_waiting() == 0; });
        for (int pass = 0; pass < SW_OPER_PASSES && !read_waiting(); pass++)
            await_pass_or(read_waiting);
        // What the store alone keeps is read once the rest is in force.
        for (const Object &o : objects)
            if (!o.committed)
                last[&o] = get_value(&o.loc, o.leaf, SW_GET_OPER);
        return last;
    }

    // Whether the log shows every described module but the management
    // module out (`in` false) or in again after that.
    bool modules_logged(const json &described, bool in)
    {
        const std::string text = e2e::read_file(log);
        for (const json &s : described.value("slots", json::array())) {
            if (s.value("slot", 0) == management_slot)
                continue;
            const std::string slot = "Slot 1." + std::to_string(s.value("slot", 0)) + " Module ";
            const size_t last_in = text.rfind(slot + "In"), last_out = text.rfind(slot + "Out");
            if (last_out == std::string::npos || (in ? last_in == std::string::npos || last_in < last_out
                                                     : last_in != std::string::npos && last_in > last_out))
                return false;
        }
        return true;
    }

    // The control request that fills a described slot with a fresh module
    // of its board: one described with its configured mark comes without it.
    static json fresh_fill(const json &described_slot)
    {
        json fill = described_slot;
        fill["op"] = "fill";
        if (fill.contains("model") && fill["model"].is_object())
            fill["model"].erase("configured");
        return fill;
    }

    // Every module but the management module out, then a fresh one of the
    // same board in each slot: a module described with its configured mark
    // comes without it.
    void replug_modules(const json &described)
    {
        for (const json &s : described.value("slots", json::array())) {
            if (s.value("slot", 0) != management_slot) {
                ASSERT_TRUE(control->ask({{"op", "empty"}, {"slot", s.value("slot", 0)}}).value("ok", false))
                    << "slot " << s.value("slot", 0) << " not emptied";
            }
        }
        ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return modules_logged(described, false); }))
            << "sbtd never saw the modules go";
        for (const json &s : described.value("slots", json::array())) {
            if (s.value("slot", 0) == management_slot)
                continue;
            ASSERT_TRUE(control->ask(fresh_fill(s)).value("ok", false)) << "slot " << s.value("slot", 0) << " not filled";
        }
        ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return modules_logged(described, true); }))
            << "sbtd never saw the fresh modules";
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return modules_published(described); }));
        // Elements a module brings later (remote units, pluggables' ports)
        // are there again once every object's row answers oper.
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            return std::all_of(objects.begin(), objects.end(), [](const Object &o) {
                return get_value(&o.loc, o.leaf, SW_GET_OPER).rc == 0;
            });
        })) << "an element did not come back";
        // The replay is queued at the pass after the plug-in and runs
        // with the queue.
        for (int pass = 0; pass < 2; pass++)
            sync(SW_SYNC_PASS);
        sync(SW_SYNC_WRITEQ);
    }

    // What the settings made of the models before the re-plug must be there
    // again: no byte they moved (not one that moves with nothing set) stands
    // where it stood before any setting, and each object their commits
    // logged is logged again.  A byte that stands at a third value moved
    // with something else: a free-running count, the last of a pass's reads.
    using Missing = std::map<std::pair<int, std::string>, std::string>;  // (slot, memory or log) -> what is not back

    Missing models_missing(const Snapshot &quiet, const Snapshot &set, const Changes &own, const Snapshot &after)
    {
        Missing missing;
        for (const auto &c : changed(quiet, set)) {
            if (idle.count(c) || noise.count(c) || own.count(c) || !byte_at(set, c))
                continue;
            const std::optional<uint8_t> now = byte_at(after, c);
            if (!now || now == byte_at(quiet, c))
                missing[{atoi(c.first.c_str() + strcspn(c.first.c_str(), "0123456789")), c.first}] +=
                    " +" + std::to_string(c.second);
        }
        for (const auto &[slot, reply] : set.commits) {
            const std::set<std::string> was = commit_items(quiet.commits.count(slot) ? quiet.commits.at(slot) : json());
            const std::set<std::string> now =
                commit_items(after.commits.count(slot) ? after.commits.at(slot) : json::object());
            for (const std::string &item : commit_items(reply))
                if (!was.count(item) && !now.count(item))
                    missing[{slot, "slot " + std::to_string(slot) + " commit log"}] += " " + item;
        }
        return missing;
    }

    // A replayed setting may reach its model a pass after oper shows it (a
    // register image flushed by the next poll): a few passes are waited
    // for while something is not back.
    void judge_models(const Snapshot &quiet, const Snapshot &set, const Changes &own, const char *after)
    {
        Missing missing = models_missing(quiet, set, own, snapshot());
        for (int pass = 0; pass < SW_OPER_PASSES && !missing.empty(); pass++) {
            sync(SW_SYNC_PASS);
            missing = models_missing(quiet, set, own, snapshot());
        }
        for (const auto &[where, what] : missing)
            judge(false, "*", "model", slot_family(where.first),
                  where.second + " does not hold again after " + after + " what the settings made of it:" + what);
    }

    void judge_settings(const std::map<const Object *, Read> &oper, const char *after)
    {
        for (const Object &o : objects) {
            const Before &b = before[&o];
            const std::string at = std::string(o.loc.text) + " " + o.leaf->name + ": ";
            const Read admin = get_value(&o.loc, o.leaf, SW_GET_ADMIN);
            if (b.admin.rc == 0 && b.admin.v == o.set)
                judge(admin.rc == 0 && admin.v == o.set, o.leaf->name, "admin", o.element->family,
                      at + "admin reads " + show(o.leaf, admin.v) + " (" + std::to_string(admin.rc) +
                          ") after " + after + ", " + show(o.leaf, o.set) + " before");
            if (!b.followed)
                continue;
            const auto it = oper.find(&o);
            const Read now = it == oper.end() ? get_value(&o.loc, o.leaf, SW_GET_OPER) : it->second;
            judge(now.rc == 0 && now.v == o.set, o.leaf->name, "oper", o.element->family,
                  at + "oper reads " + show(o.leaf, now.v) + " (" + std::to_string(now.rc) + ") after " + after + ", " +
                      show(o.leaf, o.set) + " before");
        }
    }

    // Whether sbtd's log since `from` shows it noticed each of `slots`
    // change its module: out and in again, or its configured mark gone.
    bool swaps_noticed(size_t from, const std::set<int> &slots)
    {
        const std::string text = e2e::read_file(log);
        const std::string since = text.size() > from ? text.substr(from) : "";
        return std::all_of(slots.begin(), slots.end(), [&](int slot) {
            const std::string at = "1." + std::to_string(slot);
            return since.find(at + " mark bit says module was swapped") != std::string::npos ||
                   (since.find("Slot " + at + " Module Out") != std::string::npos &&
                    since.find("Slot " + at + " Module In") != std::string::npos);
        });
    }

    // Quick swaps: every module but the management module taken out and a
    // fresh one of its board put in at once, before sbtd can see the slot
    // empty.  Only the module itself tells: a message-managed module (its
    // model keeps a commit log) must be seen swapped by its mark; one
    // without a mark shows no swap, and its read-backs must write again
    // what it lost.  The settings and the models' bytes must come back as
    // after the re-plug with a gap.
    void quick_swaps(const json &described, const Snapshot &quiet, const Snapshot &set, const Changes &own)
    {
        std::set<int> swapped, noticed;
        const size_t from = e2e::read_file(log).size();
        for (const json &s : described.value("slots", json::array())) {
            const int slot = s.value("slot", 0);
            if (slot == management_slot)
                continue;
            if (commit_slots.count(slot))
                noticed.insert(slot);
            ASSERT_TRUE(control->ask({{"op", "empty"}, {"slot", slot}}).value("ok", false))
                << "slot " << slot << " not emptied";
            ASSERT_TRUE(control->ask(fresh_fill(s)).value("ok", false)) << "slot " << slot << " not filled";
            swapped.insert(slot);
        }
        if (swapped.empty())
            return;
        ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return swaps_noticed(from, noticed); }))
            << "sbtd did not notice a quick swap";
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return modules_published(described); }));
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            return std::all_of(objects.begin(), objects.end(), [](const Object &o) {
                return get_value(&o.loc, o.leaf, SW_GET_OPER).rc == 0;
            });
        })) << "an element did not come back after a quick swap";
        for (int pass = 0; pass < 2; pass++)
            sync(SW_SYNC_PASS);
        sync(SW_SYNC_WRITEQ);
        phase = "quick-swap ";
        judge_settings(settle(), "a quick swap");
        learn_devices();
        judge_models(quiet, set, own, "a quick swap");
        phase.clear();
    }

    void replug(const char *description)
    {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(start_on(description, "replug"));
        ASSERT_NO_FATAL_FAILURE(load_elements());
        const json described = json::parse(e2e::read_file(description), nullptr, false);
        ASSERT_TRUE(described.is_object());
        management_slot = described.value("management_slot", 0);
        every_port();
        // What moves with nothing set is no setting's effect.
        for (int pass = 0; pass < 2; pass++)
            sync(SW_SYNC_PASS);
        const Snapshot quiet = snapshot();
        sync(SW_SYNC_PASS);
        noise = changed(quiet, snapshot());

        for (const Target &t : targets)
            if (!in_management_slot(*t.element))
                take(t);
        sync(SW_SYNC_WRITEQ);
        const std::map<const Object *, Read> was = settle();
        // Oper read again once all are in force: a setting of the batch
        // can undo one that showed before it (a toggle group's member list
        // replaces the toggle modes of the card's ports, and the store
        // drops them), and what is not in force is not to come back.
        for (const Object &o : objects) {
            Before &b = before[&o];
            b.admin = get_value(&o.loc, o.leaf, SW_GET_ADMIN);
            const auto it = was.find(&o);
            const bool shown = it == was.end() || (it->second.rc == 0 && it->second.v == o.set);
            b.oper = get_value(&o.loc, o.leaf, SW_GET_OPER);
            b.followed = shown && b.oper.rc == 0 && b.oper.v == o.set;
        }
        learn_devices();
        const Snapshot set = snapshot();
        sync(SW_SYNC_PASS);
        const Changes own = changed(set, snapshot());
        const auto committed_at = std::chrono::steady_clock::now();

        ASSERT_NO_FATAL_FAILURE(replug_modules(described));
        const std::map<const Object *, Read> oper = settle();
        judge_settings(oper, "the re-plug");
        learn_devices();
        judge_models(quiet, set, own, "the re-plug");
        ASSERT_NO_FATAL_FAILURE(quick_swaps(described, quiet, set, own));
        report_replug(description, committed_at - started, std::chrono::steady_clock::now() - started);
        rpc_fini();
        control.reset();
        finish_run();
    }

    void report_replug(const char *description, std::chrono::steady_clock::duration committed,
                       std::chrono::steady_clock::duration took)
    {
        std::map<std::string, std::pair<int, int>> counts;  // family -> settings, oper followed
        for (const Object &o : objects) {
            counts[o.element->family].first++;
            counts[o.element->family].second += before[&o].followed;
        }
        std::ostringstream out;
        out << "re-plug of " << description << ": "
            << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s ("
            << std::chrono::duration_cast<std::chrono::seconds>(committed).count() << " s to commit)\n";
        for (const auto &[family, n] : counts)
            out << "  " << family << ": " << n.first << " settings replayed, " << n.second
                << " judged as oper too\n";
        for (const auto &[family, reasons] : left_out)
            for (const auto &[why, leaves] : reasons) {
                out << "  " << family << ", kept out of the replay, " << why << ":";
                for (const std::string &leaf : leaves)
                    out << " " << leaf;
                out << "\n";
            }
        for (const auto &[k, families] : replug_seen)
            for (const std::string &family : families)
                out << "  known fault seen, " << family << ": " << k->name << " " << k->check << " (" << k->fault
                    << ")\n";
        std::cout << out.str();
    }
};
