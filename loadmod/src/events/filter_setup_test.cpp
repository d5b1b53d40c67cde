// Start and seeding of the filter tables against a broker that keeps rows
// in memory: registrations and replays, the defaults seeded once, the
// configuration-file entries.
#include "loadmod/src/events/filter_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loadmod/src/events/filter_table.h"
#include "loadmod/src/events/testing.h"
#include "platform/be.h"
#include "smf/src/embmgt/core/em_testing.h"
#include "smf/src/embmgt/plain/em_resolve_sig.h"
#include "utils/src/oseUtil/cfg_util.h"

namespace {

using emtest::Bytes;
using emtest::Got;

// What the broker saw and holds.
struct Store {
    std::mutex m;
    std::vector<std::string> tables;  // identifier i + 1
    struct Op {
        ose::SIGSELECT no;
        std::string table;
        Bytes tlv;
    };
    std::vector<Op> ops;                     // client operations, in order
    std::vector<std::uint16_t> regFlags;     // flags of each registration
    std::map<std::string, Bytes> configRow;  // the configuration row, once modified
    // Keyed by context, a slash and the name. Numbers follow the order of first request from 0, so
    // the four default profiles get 0 to 3.
    std::map<std::string, std::uint32_t> names;
    std::uint32_t failCreatesOf = 0;  // table identifier whose creates fail with 41

    // Copies the matching operations under the lock, because the broker process appends to ops
    // while the test runs. The mutex is not recursive, so a caller must not already hold m.
    std::vector<Op> take(const std::string& table, ose::SIGSELECT no) {
        std::lock_guard lock(m);
        std::vector<Op> out;
        for (const Op& o : ops)
            if (o.table == table && o.no == no) out.push_back(o);
        return out;
    }
};

std::string first_text(const Bytes& tlv) {
    // A record starts with eight bytes of identifier and length, so fewer than nine bytes hold no
    // text. The text is read up to its zero byte, which the record has to contain.
    if (tlv.size() < 9) return "";
    return std::string(reinterpret_cast<const char*>(tlv.data() + 8));
}

void answer_resolve(const Got& g, Store& s, ose::PROCESS to) {
    // The texts start at byte 20 of the request; the words at 12 and 16 are the offsets of the
    // name and the context from there.
    const char* texts = reinterpret_cast<const char*>(g.bytes.data() + 20);
    const std::string name = texts + g.at(12);
    const std::string context = texts + g.at(16);
    std::uint32_t index;
    {
        std::lock_guard lock(s.m);
        // try_emplace leaves an existing entry alone, so asking again for a name returns the same
        // number. A new name gets the map's size before insertion, which is 0 for the first.
        const auto it =
            s.names.try_emplace(context + "/" + name, static_cast<std::uint32_t>(s.names.size()));
        index = it.first->second;
    }
    // The extra 2 is for the two terminating zeros. The context comes first and the name follows
    // its zero: with context "abc" and name "de", nameOffset is 4 and the texts take 7 bytes.
    const std::size_t size = EM_RESOLVE_RESP_HDR + context.size() + name.size() + 2;
    ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(size), SMF_RESOLVE_RESP);
    auto* r = reinterpret_cast<em_ResolveResp_t*>(sig);
    r->version = SMF_VERSION;
    r->realm = g.at(8);
    r->result = 0;
    r->index = index;
    r->contextOffset = 0;
    r->nameOffset = static_cast<std::uint32_t>(context.size() + 1);
    std::memcpy(r->texts, context.c_str(), context.size() + 1);
    std::memcpy(r->texts + context.size() + 1, name.c_str(), name.size() + 1);
    ose::send(&sig, to);
}

// The broker: answers registrations (an identifier per table name), replays
// (done at once), resolves, and client operations (recorded; the
// configuration row's get answers from what its modify stored).
ose::PROCESS start_broker(std::shared_ptr<Store> s) {
    // The lambda holds its own shared_ptr, so the Store outlives the fixture if the process is
    // still using it.
    const ose::PROCESS pid = ose::create_process_fn(
        "VARIzovov",
        [s] {
            // A selection list whose count is 0 receives every signal.
            static const ose::SIGSELECT any[] = {0};
            for (;;) {
                ose::SIGNAL* sig = ose::receive(any);
                if (sig == nullptr) return;
                const ose::PROCESS from = ose::sender(&sig);
                const auto* b = reinterpret_cast<std::uint8_t*>(sig);
                // The sender is read and the bytes are copied before the buffer is freed;
                // everything after this works on the copy.
                const Got g{sig->sig_no, Bytes(b, b + ose::sigsize(&sig))};
                ose::free_buf(&sig);
                // Echoes the request's words at 8, 12 and 24 into the answer's header, so that the
                // library can match the answer to its request.
                auto reply = [&](ose::SIGSELECT no, std::uint32_t err, const Bytes& tlv = {}) {
                    emtest::Head h{SMF_VERSION, g.at(8), g.at(12), g.at(24), err};
                    ose::SIGNAL* out = emtest::makeSig(no, h, tlv);
                    ose::send(&out, from);
                };
                // Handled before the lock is taken, because answer_resolve locks the same mutex
                // itself and would otherwise deadlock.
                if (g.no == SMF_RESOLVE_NAME) {
                    answer_resolve(g, *s, from);
                    continue;
                }
                std::unique_lock lock(s->m);
                if (g.no == SMF_REGISTER) {
                    const std::string name = first_text(g.tlv());
                    s->regFlags.push_back(g.flags());
                    std::uint32_t id = 0;
                    // A table that registers again keeps its identifier. Identifiers are the
                    // position plus one, so 0 is free to mean "not found" and the third new name
                    // gets 3.
                    for (std::size_t i = 0; i < s->tables.size(); ++i)
                        if (s->tables[i] == name) id = static_cast<std::uint32_t>(i + 1);
                    if (id == 0) {
                        s->tables.push_back(name);
                        id = static_cast<std::uint32_t>(s->tables.size());
                    }
                    lock.unlock();
                    emtest::Head h{SMF_VERSION, g.at(8), g.at(12), id};
                    ose::SIGNAL* out = emtest::makeSig(SMF_REG_RESP, h);
                    ose::send(&out, from);
                } else if (g.no == SMF_REPLAY) {
                    lock.unlock();
                    // No rows are sent before the end of the replay, so the local model is empty
                    // when start() returns.
                    reply(SMF_REPLAY_DONE, 0);
                } else if (g.no >= SMF_GET && g.no <= SMF_DELETE) {
                    const std::uint32_t id = g.at(24);
                    // An identifier outside 1 to the table count gives an empty table name, so the
                    // operation is still recorded without indexing past the vector.
                    const std::string table =
                        id >= 1 && id <= s->tables.size() ? s->tables[id - 1] : "";
                    s->ops.push_back({g.no, table, g.tlv()});
                    std::uint32_t err = 0;
                    Bytes tlv;
                    if (table == "eventFilterConfig" && g.no == SMF_GET) {
                        // This answer is what makes the first seeding go ahead: the caller treats
                        // a missing row as defaults not yet created.
                        if (s->configRow.empty()) {
                            err = SMF_ERR_NO_ROW;
                        } else {
                            tlv = s->configRow.begin()->second;
                        }
                    } else if (table == "eventFilterConfig" && g.no == SMF_MODIFY) {
                        // The fixed key means a later modify replaces the earlier one, and a get
                        // returns just the fields that the last modify carried.
                        s->configRow["row"] = g.tlv();
                    } else if (g.no == SMF_CREATE && id == s->failCreatesOf) {
                        err = SMF_ERR_NO_MEMORY;
                    }
                    // A change is answered with the row as stored.
                    if (g.no != SMF_GET && err == 0) tlv = g.tlv();
                    lock.unlock();
                    reply(SMF_RSP, err, tlv);
                }
            }
        },
        5);
    ose::start(pid);
    return pid;
}

// The rule fields of a recorded row.
struct RuleRow {
    std::string profile;
    unsigned number = 0;
    int action = 0;
    bool matchAll = false;
    bool hasLevel = false;
    int level = 0;
    std::string summary;
    std::list<std::string> eventIds;
};

// The test process as VUDE: the library, the broker and (optionally) the
// configuration file.
struct Vude {
    std::shared_ptr<Store> store = std::make_shared<Store>();
    emtest::Lib lib;
    ose::PROCESS broker = 0;
    std::vector<ose::SIGSELECT> unhandled;

    // The hunt signal is sent in the broker's name and pumped at once, so the library knows its
    // broker before init_event_filters registers and replays the tables.
    Vude() {
        broker = start_broker(store);
        emtest::sendFrom(broker, SMF_HUNT_SIG, {});
        lib.pump();
    }
    // The tables go while lib is still alive, since members are destroyed after this body. The
    // globals return to null, the state in which seeding does nothing. The profile map is only
    // emptied here; run() deletes it.
    ~Vude() {
        delete filterProfile;
        delete filterProfileRule;
        delete filterConfig;
        filterProfile = nullptr;
        filterProfileRule = nullptr;
        filterConfig = nullptr;
        filter_rule_row_remover = nullptr;
        if (master_profile_list != nullptr) master_profile_list->clear();
    }
    // init_event_filters and its replays; true when 0xA19 came.
    bool start() {
        init_event_filters(lib.lib.get());
        // The end signal arrives only after several exchanges with the broker, so the pump is
        // repeated. The bound of 20 turns a lost signal into a failed test rather than a hang.
        for (int i = 0; i < 20; ++i) {
            for (ose::SIGSELECT no : lib.pump())
                if (no == EVT_FILTERS_REPLAYED) return true;
        }
        return false;
    }
    // Decodes a recorded row by wrapping its bytes in a new signal and letting a local table
    // object parse it, which leaves the global filterProfileRule untouched. The signal number is
    // just a carrier: deletes are decoded through here as well.
    RuleRow rule(const Store::Op& op) {
        ose::SIGNAL* sig = emtest::makeSig(SMF_CREATE, {}, op.tlv);
        smf_SignalBuffer buf(sig);
        filterProfileRuleTable row(lib.lib.get());
        EXPECT_TRUE(row.fromSignal_(buf));
        ose::free_buf(&sig);
        // A row without a profile name gives a null pointer, which std::string must not be built
        // from.
        RuleRow r{row.profile.name() != nullptr ? row.profile.name() : "",
                  row.ruleNumber,
                  row.action,
                  row.matchAll,
                  row.has_level(),
                  row.level,
                  row.summary,
                  row.eventIds};
        return r;
    }
    // Rows come back in the order they were sent, including those that the broker refused.
    std::vector<RuleRow> created_rules() {
        std::vector<RuleRow> out;
        for (const Store::Op& op : store->take("filterProfileRule", SMF_CREATE))
            out.push_back(rule(op));
        return out;
    }
};

// A fresh folder for the board's /ftl0.
std::string emtest_dir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer; on failure
    // the result is an empty string.
    std::string tmpl = ::testing::TempDir() + "filter_setup_XXXXXX";
    const char* d = ::mkdtemp(tmpl.data());
    return d != nullptr ? d : "";
}

// Runs body as a process on its own board, with cfg written to the file cfgUtil on /ftl0 and the
// load module's identity chosen by appMgr. Global state is reset before the body, because globals
// outlast the board, and any error report from the board fails the test.
void run(std::function<void()> body, const std::string& cfg = "", bool appMgr = true) {
    const std::string dir = emtest_dir();
    auto r = evttest::run(
        [&] {
            const ose::PROCESS block = ose::get_bid(ose::current_process());
            ose::set_env(block, "SystemName", "sys_1");
            // Has to be set before the body: the identity decides both the registration type and
            // whether seeding runs.
            ose::set_env(block, "OSE_LM_IDENTITY", appMgr ? "appMgr" : "modpak");
            master_profile_list = nullptr;
            // The text cached by an earlier board is gone with that board's heap.
            cfgUtilCacheDatap = nullptr;
            cfgUtilCacheLen = 0;
            cfgUtilCacheStat = 0;
            cfgUtilCacheEnabled = 1;
            body();
            // Freed inside the body, while the board whose heap holds the list still exists.
            delete master_profile_list;
            master_profile_list = nullptr;
        },
        [&](ose::Kernel& k) {
            std::ofstream(dir + "/cfgUtil") << cfg;
            k.add_volume("/ftl0", dir);
        });
    EXPECT_TRUE(r.body_finished) << r.err;
    for (const std::string& report : r.error_reports) ADD_FAILURE() << report;
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the test.
    std::filesystem::remove_all(dir, ec);
}

// The configuration row's one field, true.
Bytes defaults_created_row() {
    // Eight bytes of header, with identifier 0x100 and length 1, then the value at byte 8 and
    // three zero bytes that pad 9 up to 12.
    Bytes e(12, 0);
    ose::store_be32(e.data(), 0x100);
    ose::store_be32(e.data() + 4, 1);
    e[8] = 1;
    return e;
}

// Returns one bit for each profile that accepts an event of this severity, the bit being the
// profile's number; 0x5 means profiles 0 and 2.
std::uint64_t mask_for(std::uint32_t severity) {
    std::uint64_t mask = 0;
    filter_event(0x10001, 0, 0, severity, mask);
    return mask;
}

TEST(FilterSetup, ApplicationManagerSeedsTheDefaultsOnce) {
    run([] {
        Vude v;
        // Cleared first, so that the later check proves that seeding set it.
        default_filters_created = false;
        ASSERT_TRUE(v.start());
        {
            std::lock_guard lock(v.store->m);
            ASSERT_EQ(v.store->regFlags.size() >= 3, true);
            for (std::uint16_t f : v.store->regFlags)
                EXPECT_EQ(f & SMF_FLAG_REGTYPE1, 0) << "type 0";
        }
        vude_event_create_default_filters();
        EXPECT_TRUE(default_filters_created);

        const auto profiles = v.store->take("filterProfile", SMF_CREATE);
        ASSERT_EQ(profiles.size(), 4u);
        const std::vector<RuleRow> rules = v.created_rules();
        struct Want {
            const char* profile;
            unsigned number;
            int action;
            bool matchAll;
            int level;  // -1: absent
            const char* summary;
        };
        const Want want[] = {
            {"defaultSyslog", 90, 2, false, 7, "level<=debug "},
            {"defaultSyslog", 100, 1, true, -1, "all"},
            {"defaultTrapd", 90, 2, false, 4, "level<=warning "},
            {"defaultTrapd", 100, 1, true, -1, "all"},
            {"defaultLog", 90, 2, false, 7, "level<=debug "},
            {"defaultLog", 100, 1, true, -1, "all"},
            {"defaultFile", 130, 2, false, 4, "level<=warning "},
            {"defaultFile", 200, 1, true, -1, "all"},
        };
        // An ASSERT, because the loop below indexes want by the position in rules.
        ASSERT_EQ(rules.size(), std::size(want));
        for (std::size_t i = 0; i < rules.size(); ++i) {
            EXPECT_EQ(rules[i].profile, want[i].profile) << i;
            EXPECT_EQ(rules[i].number, want[i].number) << i;
            EXPECT_EQ(rules[i].action, want[i].action) << i;
            EXPECT_EQ(rules[i].matchAll, want[i].matchAll) << i;
            EXPECT_EQ(rules[i].hasLevel, want[i].level >= 0) << i;
            if (want[i].level >= 0) {
                EXPECT_EQ(rules[i].level, want[i].level) << i;
            }
            EXPECT_EQ(rules[i].summary, want[i].summary) << i;
        }
        ASSERT_EQ(v.store->take("eventFilterConfig", SMF_MODIFY).size(), 1u);

        // Locally: the four profiles numbered by the broker, bits 0 to 3.
        ASSERT_EQ(master_profile_list->size(), 4u);
        EXPECT_EQ(mask_for(3), 0xFu) << "error: every profile";
        // Severity 4 meets the level 4 reject rules of defaultTrapd and defaultFile, which clears
        // bits 1 and 3 of 0xF and leaves 0x5.
        EXPECT_EQ(mask_for(4), 0x5u) << "warning: syslog and log (0, 2)";
        EXPECT_EQ(mask_for(7), 0x0u) << "debug: none";

        // Seeding again with the flag stored: nothing more is created.
        vude_event_create_default_filters();
        EXPECT_EQ(v.store->take("filterProfile", SMF_CREATE).size(), 4u);
        EXPECT_EQ(v.store->take("filterProfileRule", SMF_CREATE).size(), 8u);
        EXPECT_EQ(v.store->take("eventFilterConfig", SMF_MODIFY).size(), 1u);
    });
}

TEST(FilterSetup, RemovingAProfileRemovesItsRuleRows) {
    run([] {
        Vude v;
        ASSERT_TRUE(v.start());
        vude_event_create_default_filters();
        filterProfile->present().clear();
        smf_NamedIndex_t key;
        // The key gets a name but no broker number, and it must still find the profile that was
        // seeded with one.
        key.setName("defaultFile");
        filterProfile->set_profile(key);
        // remove_imp takes the profile out of the local map. The broker sees the two rule deletes
        // because removing the rules calls filter_rule_row_remover, which start() installed.
        EXPECT_EQ(filterProfile->remove_imp(), SMF_OK);
        const auto removed = v.store->take("filterProfileRule", SMF_DELETE);
        ASSERT_EQ(removed.size(), 2u);
        const RuleRow first = v.rule(removed[0]), second = v.rule(removed[1]);
        EXPECT_EQ(first.profile, "defaultFile");
        EXPECT_EQ(first.number, 130u);
        EXPECT_EQ(second.number, 200u);
        EXPECT_EQ(master_profile_list->size(), 3u);
    });
}

TEST(FilterSetup, OtherLoadModulesCreateNothing) {
    run(
        [] {
            Vude v;
            ASSERT_TRUE(v.start());
            vude_event_create_default_filters();
            std::lock_guard lock(v.store->m);
            // Registrations and replays are not recorded in ops, so an empty list shows that not
            // even the configuration row was read.
            EXPECT_TRUE(v.store->ops.empty());
            // A minimum, so that registrations besides those of the three filter tables are
            // allowed; the exact count is checked on type 1 alone.
            ASSERT_GE(v.store->regFlags.size(), 3u);
            std::size_t type1 = 0;
            for (std::uint16_t f : v.store->regFlags) type1 += (f & SMF_FLAG_REGTYPE1) != 0;
            EXPECT_EQ(type1, 3u) << "the three filter tables register with type 1";
            EXPECT_NE(master_profile_list, nullptr);
            EXPECT_TRUE(master_profile_list->empty());
        },
        "", false);
}

TEST(FilterSetup, DefaultRulesStopAtTheFirstFailure) {
    run([] {
        Vude v;
        ASSERT_TRUE(v.start());
        {
            std::lock_guard lock(v.store->m);
            // Identifiers depend on the order of registration, so the rule table's is looked up by
            // name once start() has registered it.
            for (std::size_t i = 0; i < v.store->tables.size(); ++i)
                if (v.store->tables[i] == "filterProfileRule")
                    v.store->failCreatesOf = static_cast<std::uint32_t>(i + 1);
        }
        vude_event_create_default_filters();
        EXPECT_EQ(v.store->take("filterProfile", SMF_CREATE).size(), 4u);
        EXPECT_EQ(v.store->take("filterProfileRule", SMF_CREATE).size(), 1u)
            << "only the first tried";
        // A rule enters the local model through create_imp, which runs only after a successful
        // create, so the refused first rule leaves each profile empty.
        for (const auto& [key, p] : *master_profile_list) EXPECT_TRUE(p.rules.empty()) << p.name;
    });
}

TEST(FilterSetup, ConfigurationFileEntries) {
    // A profile entry holds a name and a number. A rule entry holds profile, rule number, action
    // code (1 accept, 0 reject), match-all, level and event; the last two may be left out.
    // FILTER_PROFILE_5 is absent on purpose, so "afterTheGap" is never reached, and the
    // 65-character names are one way an entry gets rejected.
    const std::string cfg =
        "FILTER_PROFILE_0 \"myProfile 7\"\n"
        "FILTER_PROFILE_1 \"other 9\"\n"
        "FILTER_PROFILE_2 \"badNumber x\"\n"
        "FILTER_PROFILE_3 \"" +
        std::string(65, 'p') +
        " 5\"\n"
        "FILTER_PROFILE_4 \"noNumber\"\n"
        "FILTER_PROFILE_6 \"afterTheGap 11\"\n"
        "FILTER_RULE_0 \"myProfile 10 1 0 3 2000a\"\n"
        "FILTER_RULE_1 \"myProfile 11 0 1 0 0\"\n"
        "FILTER_RULE_2 \"myProfile 12 2 0 3 0\"\n"
        "FILTER_RULE_3 \"myProfile 13 1 0\"\n"
        "FILTER_RULE_4 \"myProfile 14 x 0 3\"\n"
        "FILTER_RULE_5 \"" +
        std::string(65, 'n') +
        " 15 1 1\"\n"
        "FILTER_RULE_6 \"other 16 0 0 9\"\n";
    run(
        [] {
            Vude v;
            ASSERT_TRUE(v.start());
            {
                // The defaults are already in the database.
                std::lock_guard lock(v.store->m);
                // With the flag stored, seeding ends after the file entries, so the counts below
                // contain no default rows.
                v.store->configRow["row"] = defaults_created_row();
            }
            vude_event_create_default_filters();

            const auto profiles = v.store->take("filterProfile", SMF_CREATE);
            ASSERT_EQ(profiles.size(), 2u)
                << "bad entries are left out, and the gap after FILTER_PROFILE_4 ends the list";
            EXPECT_EQ(master_profile_list->size(), 2u);
            const FilterProfile* mine = nullptr;
            for (const auto& [key, p] : *master_profile_list)
                if (std::string(p.name) == "myProfile") mine = &p;
            ASSERT_NE(mine, nullptr);
            // The number comes from the file entry, not from the broker's name count, which would
            // start at 0.
            EXPECT_EQ(mine->number, 7u);

            const std::vector<RuleRow> rules = v.created_rules();
            // Entries 10, 11, 13 and 16 survive; 12, 14 and 15 are rejected.
            ASSERT_EQ(rules.size(), 4u);
            EXPECT_EQ(rules[0].number, 10u);
            EXPECT_EQ(rules[0].action, FILTER_ACCEPT);
            EXPECT_EQ(rules[0].level, 3);
            EXPECT_EQ(rules[0].eventIds, std::list<std::string>{"2000a"});
            // An accept rule's level is worded with ">=", where the reject rules among the
            // defaults use "<=".
            EXPECT_EQ(rules[0].summary, "event=2000a level>=error ");
            EXPECT_EQ(rules[1].number, 11u);
            EXPECT_EQ(rules[1].action, FILTER_REJECT);
            EXPECT_TRUE(rules[1].matchAll);
            EXPECT_EQ(rules[1].summary, "all");
            // Rule 12 has action code 2: skipped. Rule 13 keeps level 3 and
            // event 0 of rule 12's entry (read, though the entry was skipped).
            EXPECT_EQ(rules[2].number, 13u);
            EXPECT_EQ(rules[2].level, 3);
            EXPECT_TRUE(rules[2].eventIds.empty());
            // A bad number and an overlong name reject their entries.
            EXPECT_EQ(rules[3].profile, "other");
            EXPECT_EQ(rules[3].level, 8) << "above 7: all levels";
            // Rules 10, 11 and 13; rule 16 belongs to "other".
            EXPECT_EQ(mine->rules.size(), 3u);
            EXPECT_EQ(v.store->take("eventFilterConfig", SMF_MODIFY).size(), 0u)
                << "defaults already created";
            EXPECT_EQ(v.store->take("filterProfile", SMF_CREATE).size(), 2u);
        },
        cfg);
}

}  // namespace
