// The filter tables' row operations against the local filter model.
#include "loadmod/src/events/filter_table.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "loadmod/src/events/testing.h"
#include "smf/src/embmgt/core/em_testing.h"

namespace {

// Drives the rule, profile and configuration tables through their create, modify and remove
// operations and checks return codes, replies and the resulting profiles. Each test body runs
// inside a process started by run(), where a Tables object owns the profile set and publishes it
// through the global pointers. Rows are filled by keys() and then by a case's own function, in
// that order, because keys() clears the row. Most checks come from case tables, and the steps
// after them share one Tables and depend on what earlier steps left behind. Profiles are looked up
// by name, with the index left at ANY.
smf_NamedIndex_t named(std::uint32_t index, const char* name) {
    smf_NamedIndex_t k;
    if (name != nullptr) k.setName(name);
    k.index = index;
    return k;
}

// As a switch or router index this means no criterion. In a profile key it leaves the number open:
// a profile added as "p" with number 5 is still found.
constexpr std::uint32_t ANY = smf_NamedIndex_t::NO_INDEX;

// A board where the test is the VUDE process with a library instance, the
// three tables and an empty profile set.
struct Tables {
    // Declared before the tables because their initialisers take its pointer; members are built in
    // this order and destroyed in reverse, so the instance also outlives them.
    emtest::Lib lib;
    FilterProfileMap profiles;
    filterProfileTable profile{lib.lib.get()};
    filterProfileRuleTable rule{lib.lib.get(), 1};
    eventFilterConfigTable config{lib.lib.get(), 1};
    // The globals point into this object, so only one Tables may be alive at a time. A second one
    // would take them over, and its destructor would leave them null for the first.
    Tables() {
        master_profile_list = &profiles;
        filterProfile = &profile;
        filterProfileRule = &rule;
        filterConfig = &config;
    }
    // Leaves no global pointing at destroyed members once a case or a test is over.
    ~Tables() {
        master_profile_list = nullptr;
        filterProfile = nullptr;
        filterProfileRule = nullptr;
        filterConfig = nullptr;
    }
    // Gives null when there is no such profile, which the tests use to show that a refused request
    // created nothing.
    FilterProfile* find(const char* name) {
        const auto it = profiles.find(named(ANY, name));
        return it != profiles.end() ? &it->second : nullptr;
    }
    smf_err add_profile(const char* name, std::uint32_t number) {
        // The row object is reused, so fields set by an earlier call would otherwise still count
        // as present.
        profile.present().clear();
        profile.set_profile(named(number, name));
        return profile.create_imp();
    }
    // The rule row cleared, then its keys and action.
    void keys(const char* name, std::uint32_t number, int action = FILTER_ACCEPT) {
        // Criteria of the previous case would otherwise stay in the row. For the same reason a
        // case's fill has to come after this call.
        rule.clear_row();
        rule.set_profile(named(ANY, name));
        rule.set_ruleNumber(number);
        // Create refuses a row without an action, so one is set even where a case is about
        // something else.
        rule.set_action(action);
    }
};

void run(std::function<void()> body) {
    auto r = evttest::run([&body] {
        ose::set_env(ose::get_bid(ose::current_process()), "SystemName", "sys_1");
        body();
    });
    // A body that stops early skips its remaining expectations, and without this check the test
    // would pass all the same.
    EXPECT_TRUE(r.body_finished) << r.err;
    // A reported error fails the test even when every expectation in the body held.
    for (const std::string& report : r.error_reports) ADD_FAILURE() << report;
}

// Decides how a rule for an unknown profile is treated: with "appMgr" the profile is created along
// with the rule, otherwise the request ends with 37. The setting belongs to the block and lasts
// until it is set again, so tests that depend on it set it first.
void set_app_mgr(bool on) {
    const ose::PROCESS block = ose::get_bid(ose::current_process());
    ose::set_env(block, "OSE_LM_IDENTITY", on ? "appMgr" : "other");
}

using Fill = std::function<void(filterProfileRuleTable&)>;

// Covers what create refuses and what it stores. In the cases 36 with reason 1 goes with an
// inconsistent row and 35 with reason 2 with a bad value.
TEST(FilterTables, RuleConsistencyAndEventLists) {
    run([] {
        struct Case {
            const char* what;
            Fill fill;
            smf_err result;
            std::uint8_t reason;  // 0: no reply marked
            bool eventIdsFailed;
            const char* summary;  // of the created rule
        };
        const std::vector<Case> cases = {
            {"matchAll with a level", [](auto& r) { r.set_matchAll(true), r.set_level(4); }, 36, 1,
             false, nullptr},
            {"matchAll with all levels", [](auto& r) { r.set_matchAll(true), r.set_level(8); }, 0,
             0, false, "all"},
            {"no criterion at all", [](auto&) {}, 36, 1, false, nullptr},
            {"matchAll false, nothing else", [](auto& r) { r.set_matchAll(false); }, 36, 1, false,
             nullptr},
            {"an empty subsystem list is no criterion", [](auto& r) { r.set_subsystems({}); }, 36,
             1, false, nullptr},
            {"any switch is no criterion", [](auto& r) { r.set_vSwitch(named(ANY, nullptr)); }, 36,
             1, false, nullptr},
            {"matchAll with any switch",
             [](auto& r) { r.set_matchAll(true), r.set_vSwitch(named(ANY, nullptr)); }, 0, 0, false,
             "all"},
            {"matchAll with a switch",
             [](auto& r) { r.set_matchAll(true), r.set_vSwitch(named(3, "vs3")); }, 36, 1, false,
             nullptr},
            {"switch and router",
             [](auto& r) { r.set_vSwitch(named(3, "vs3")), r.set_vRouter(named(4, "vr4")); }, 0, 0,
             false, "vSwitch=vs3 vRouter=vr4 "},
            {"reject at debug", [](auto& r) { r.set_action(2), r.set_level(7); }, 0, 0, false,
             "level<=debug "},
            {"event list",
             [](auto& r) {
                 // The created rule's summary shows parsed identifiers padded to eight digits, so
                 // "1" becomes 00000001. The summary made from the row alone would repeat the text
                 // as it was entered.
                 r.set_eventIds({"1", "2000a"}), r.set_level(4);
             },
             0, 0, false, "event=00000001,0002000a level>=warning "},
            {"one bad entry",
             [](auto& r) {
                 // On create a single bad entry refuses the whole row, although 2000a on its own
                 // is valid. Modify treats the same list differently and drops only the bad entry.
                 r.set_eventIds({"2000a", "xyz"});
             },
             35, 2, true, nullptr},
            {"characters after the number", [](auto& r) { r.set_eventIds({"2000ag"}); }, 35, 2,
             true, nullptr},
            {"an empty entry", [](auto& r) { r.set_eventIds({""}); }, 35, 2, true, nullptr},
            {"wider than 32 bits", [](auto& r) { r.set_eventIds({"100000000"}); }, 35, 2, true,
             nullptr},
            {"inconsistency comes before the list",
             [](auto& r) { r.set_matchAll(true), r.set_eventIds({"xyz"}); }, 36, 1, false, nullptr},
            {"an action that is neither", [](auto& r) { r.set_action(5), r.set_level(3); }, 35, 2,
             false, nullptr},
        };
        for (const Case& c : cases) {
            // A new set for each case, so that the rule count of "p" starts at zero and a refused
            // case can be told from one that applied something.
            Tables t;
            ASSERT_EQ(t.add_profile("p", 1), SMF_OK);
            t.keys("p", 10);
            c.fill(t.rule);
            EXPECT_EQ(t.rule.create_imp(), c.result) << c.what;
            EXPECT_EQ(t.rule.reply.status, c.reason != 0 ? FILTER_REPLY_REFUSED : 0) << c.what;
            // The reason under test sits in the top byte; the lower 24 bits are not compared.
            EXPECT_EQ(t.rule.reply.reason >> 24, c.reason) << c.what;
            // Tells the two kinds of 35 apart: a bad event list marks its field as failed, while a
            // bad action gives the same code and reason but leaves this bit clear.
            EXPECT_EQ(t.rule.failed().test(filterProfileRuleBaseTable::eventIds_field),
                      c.eventIdsFailed)
                << c.what;
            const FilterProfile* p = t.find("p");
            ASSERT_NE(p, nullptr);
            if (c.summary == nullptr) {
                // A refusal has to come before anything is stored, so the profile must still be
                // empty.
                EXPECT_TRUE(p->rules.empty()) << c.what << ": nothing applied";
                continue;
            }
            ASSERT_EQ(p->rules.size(), 1u) << c.what;
            EXPECT_TRUE(t.rule.has_summary()) << c.what;
            EXPECT_EQ(t.rule.summary, c.summary) << c.what;
        }

        // The required fields.
        Tables t;
        t.add_profile("p", 1);
        // Removes one required field at a time from a row that is otherwise complete.
        for (unsigned drop : {filterProfileRuleBaseTable::profile_field,
                              filterProfileRuleBaseTable::ruleNumber_field,
                              filterProfileRuleBaseTable::action_field}) {
            t.keys("p", 10);
            // Makes the row consistent, so that the missing field is the only ground for refusal.
            t.rule.set_matchAll(true);
            t.rule.present().reset(drop);
            EXPECT_EQ(t.rule.create_imp(), 35u) << "field " << drop;
            // A missing field returns 35 like a bad value does, but no refusal is marked in the
            // reply.
            EXPECT_EQ(t.rule.reply.status, 0);
        }
        EXPECT_TRUE(t.find("p")->rules.empty());
    });
}

// Each case changes the same starting rule, number 10, which rejects and has switch vs3 and
// subsystem sub2 as criteria. The check function then looks at the stored rule, whether or not the
// change was accepted.
TEST(FilterTables, ModifyAppliesOnlyWhatIsConsistent) {
    run([] {
        struct Case {
            const char* what;
            Fill fill;
            smf_err result;
            std::uint8_t reason;
            std::function<void(const FilterRule&)> check;
        };
        const std::vector<Case> cases = {
            {"bad event entries are skipped",
             [](auto& r) {
                 r.set_eventIds({"2000a", "xyz"});
             },
             0, 0,
             [](const FilterRule& r) {
                 ASSERT_EQ(r.eventIds.size(), 1u);
                 EXPECT_EQ(r.eventIds.front().id, 0x2000au);
                 EXPECT_NE(r.criteria & FILTER_CRIT_EVENT, 0u);
             }},
            {"any switch keeps the switch criterion",
             [](auto& r) { r.set_vSwitch(named(ANY, nullptr)); }, 0, 0,
             [](const FilterRule& r) {
                 // The row's index is ANY, which is not copied, so both the criterion bit and
                 // index 3 stay.
                 EXPECT_NE(r.criteria & FILTER_CRIT_VSWITCH, 0u);
                 EXPECT_EQ(r.vSwitch.index, 3u);
             }},
            {"an empty subsystem list removes that criterion",
             [](auto& r) { r.set_subsystems({}); }, 0, 0,
             [](const FilterRule& r) {
                 // An empty list does remove its criterion. The switch remains, which keeps the
                 // rule consistent without matchAll.
                 EXPECT_EQ(r.criteria & FILTER_CRIT_SUBSYSTEM, 0u);
                 EXPECT_TRUE(r.subsystems.empty());
                 EXPECT_NE(r.criteria & FILTER_CRIT_VSWITCH, 0u);
             }},
            {"matchAll against the rule's criteria", [](auto& r) { r.set_matchAll(true); }, 36, 1,
             [](const FilterRule& r) {
                 // The row has only matchAll, but the rule's own switch and subsystem count in the
                 // check. The refusal leaves the flag and both criteria as they were.
                 EXPECT_FALSE(r.matchAll);
                 EXPECT_EQ(r.criteria, FILTER_CRIT_VSWITCH | FILTER_CRIT_SUBSYSTEM);
             }},
            {"matchAll with every criterion emptied",
             [](auto& r) {
                 // The check takes the row's empty list and ANY index in place of the rule's
                 // values, finds no criterion left and lets matchAll through.
                 r.set_matchAll(true), r.set_subsystems({}), r.set_vSwitch(named(ANY, nullptr));
             },
             0, 0, [](const FilterRule& r) { EXPECT_TRUE(r.matchAll); }},
            {"action and level", [](auto& r) { r.set_action(1), r.set_level(2); }, 0, 0,
             [](const FilterRule& r) {
                 EXPECT_EQ(r.action, FILTER_ACCEPT);
                 EXPECT_EQ(r.level, 2u);
                 EXPECT_NE(r.criteria & FILTER_CRIT_LEVEL, 0u);
             }},
        };
        for (const Case& c : cases) {
            Tables t;
            t.add_profile("p", 1);
            // Starts from reject so that the case that sets action 1 shows a real change.
            t.keys("p", 10, FILTER_REJECT);
            t.rule.set_vSwitch(named(3, "vs3"));
            std::list<smf_NamedIndex_t> subs{named(0x20000, "sub2")};
            t.rule.set_subsystems(subs);
            ASSERT_EQ(t.rule.create_imp(), SMF_OK);

            // Without this the switch and subsystem used for the create would still be present and
            // would be sent again with every change.
            t.rule.clear_row();
            t.rule.set_profile(named(ANY, "p"));
            // No action is set here: modify accepts a row without one, unlike create.
            t.rule.set_ruleNumber(10);
            c.fill(t.rule);
            EXPECT_EQ(t.rule.modify_imp(), c.result) << c.what;
            EXPECT_EQ(t.rule.reply.reason >> 24, c.reason) << c.what;
            const FilterRule* r = t.find("p")->get_rule(10);
            ASSERT_NE(r, nullptr);
            c.check(*r);
            if (c.result == SMF_OK) {
                std::string text;
                // After a change the row's summary has to describe the whole rule, including
                // criteria the row did not mention, so it is compared with text made from the
                // stored rule.
                r->calculate_summary(text);
                EXPECT_EQ(t.rule.summary, text) << c.what;
            }
        }

        Tables t;
        t.add_profile("p", 1);
        t.keys("p", 10);
        t.rule.set_matchAll(true);
        // The row is valid and the profile exists, so 37 can only come from the missing rule. The
        // same code answers for the missing profile below.
        EXPECT_EQ(t.rule.modify_imp(), 37u) << "no such rule";
        t.keys("q", 10);
        EXPECT_EQ(t.rule.modify_imp(), 37u) << "no such profile";
        EXPECT_EQ(t.rule.remove_imp(), 37u);
    });
}

// A request as the broker sends it for this row, with `flags`.
ose::SIGNAL* request_for(filterProfileRuleTable& row, ose::SIGSELECT no, std::uint16_t flags) {
    // The buffer object ends with this function while the signal lives on, so the caller has to
    // hand the signal over or free it.
    smf_SignalBuffer buf;
    EXPECT_TRUE(row.toSignal_(buf));
    ose::SIGNAL* sig = buf.signalBuffer();
    // The number goes into the signal itself and into the message header, and the two have to
    // agree.
    sig->sig_no = no;
    smf_hdr(sig)->sigNo = no;
    smf_hdr(sig)->version = SMF_VERSION;
    smf_hdr(sig)->flags = flags;
    return sig;
}

// Follows one rule row through replay, a second creation and an unknown profile. The steps build
// on each other, so their order matters.
TEST(FilterTables, ReplayedDuplicatesAndUnknownProfiles) {
    run([] {
        set_app_mgr(false);
        Tables t;
        t.add_profile("p", 1);
        t.keys("p", 10);
        t.rule.set_matchAll(true);
        // The same row replayed twice: one rule.
        for (int i = 0; i < 2; ++i) {
            ose::SIGNAL* sig =
                request_for(t.rule, SMF_CREATE, SMF_FLAG_REPLAY | SMF_FLAG_NORESPONSE);
            ose::SIGNAL* response = nullptr;
            // False means the signal was not taken and is still the test's to free; after true it
            // must not be freed here.
            if (!t.rule(sig, response)) ose::free_buf(&sig);
            if (response != nullptr) ose::free_buf(&response);
        }
        EXPECT_EQ(t.find("p")->rules.size(), 1u);
        // Created again by a request that is not a replay: a second rule 10.
        t.keys("p", 10, FILTER_REJECT);
        t.rule.set_matchAll(true);
        EXPECT_EQ(t.rule.create_imp(), SMF_OK);
        ASSERT_EQ(t.find("p")->rules.size(), 2u);
        // Rules with equal numbers keep their order of creation, so the reject made last is at the
        // back.
        EXPECT_EQ(t.find("p")->rules.back()->action, FILTER_REJECT) << "after the first";

        // Unknown profile outside the application manager.
        t.keys("q", 1);
        t.rule.set_matchAll(true);
        EXPECT_EQ(t.rule.create_imp(), 37u);
        EXPECT_EQ(t.find("q"), nullptr);

        // The application manager creates it (here without a broker to tell).
        set_app_mgr(true);
        // Runs the same row again without refilling it. Only the identity has changed, so the
        // different result comes from that alone.
        EXPECT_EQ(t.rule.create_imp(), SMF_OK);
        ASSERT_NE(t.find("q"), nullptr);
        EXPECT_EQ(t.find("q")->rules.size(), 1u);
    });
}

// Walks one profile from creation to removal and watches filter_event along the way, then turns to
// the configuration row.
TEST(FilterTables, ProfilesAndTheConfigurationRow) {
    run([] {
        set_app_mgr(false);
        Tables t;
        EXPECT_EQ(t.add_profile("p", 5), SMF_OK);
        t.keys("p", 90, FILTER_REJECT);
        t.rule.set_level(4);
        ASSERT_EQ(t.rule.create_imp(), SMF_OK);
        // Same name again, other number: the existing profile stays whole.
        EXPECT_EQ(t.add_profile("p", 9), SMF_OK);
        ASSERT_EQ(t.profiles.size(), 1u);
        // The second request reports success but changes nothing: the number stays 5, not 9, and
        // rule 90 survives.
        EXPECT_EQ(t.find("p")->number, 5u);
        EXPECT_EQ(t.find("p")->rules.size(), 1u);
        EXPECT_EQ(t.profile.modify_imp(), SMF_OK);

        std::uint64_t mask = 0;
        // Rule 90 rejects from level 4 on, so 3 is not rejected, but no rule accepts it either and
        // the event is refused.
        EXPECT_FALSE(filter_event(0x10001, 0, 0, 3, mask));
        EXPECT_EQ(mask, 0u) << "rule 90 alone: the profile takes nothing";
        t.keys("p", 100);
        t.rule.set_matchAll(true);
        ASSERT_EQ(t.rule.create_imp(), SMF_OK);
        EXPECT_TRUE(filter_event(0x10001, 0, 0, 3, mask));
        // The profile's number is its bit in the mask: number 5 gives 1 << 5, which is 32. The
        // cast makes the shift 64 bits wide, since a plain int could not reach the upper bits.
        EXPECT_EQ(mask, std::uint64_t{1} << 5);
        // Level 4 meets the reject in rule 90 before the accept-all in rule 100 is reached.
        EXPECT_FALSE(filter_event(0x10001, 0, 0, 4, mask));

        t.keys("p", 90);
        EXPECT_EQ(t.rule.remove_imp(), SMF_OK);
        EXPECT_EQ(t.rule.remove_imp(), 37u);
        t.rule.present().reset(filterProfileRuleBaseTable::profile_field);
        // Rule 90 is already gone, so 35 instead of 37 shows that the required fields are checked
        // before the lookup.
        EXPECT_EQ(t.rule.remove_imp(), 35u);

        t.profile.present().clear();
        EXPECT_EQ(t.profile.remove_imp(), 35u);
        t.profile.set_profile(named(ANY, "nope"));
        EXPECT_EQ(t.profile.remove_imp(), 37u);
        t.profile.set_profile(named(ANY, "p"));
        // Rule 100 is still in the profile; removal does not require an empty one.
        EXPECT_EQ(t.profile.remove_imp(), SMF_OK);
        EXPECT_TRUE(t.profiles.empty());
        EXPECT_TRUE(filter_event(0x10001, 0, 0, 7, mask)) << "no profiles: everything passes";

        // The configuration row: only a present true flag counts.
        default_filters_created = false;
        // The flag is absent here and false in the next step, and neither may set the global.
        EXPECT_EQ(t.config.modify_imp(), SMF_OK);
        EXPECT_FALSE(default_filters_created);
        t.config.set_defaultsCreated(false);
        EXPECT_EQ(t.config.modify_imp(), SMF_OK);
        EXPECT_FALSE(default_filters_created);
        t.config.set_defaultsCreated(true);
        EXPECT_EQ(t.config.modify_imp(), SMF_OK);
        EXPECT_TRUE(default_filters_created);
    });
}

// Calls only the summary function, so no profile has to exist and rows need not be consistent. One
// Tables serves all cases because keys() clears the row each time.
TEST(FilterTables, SummaryFromTheRow) {
    run([] {
        Tables t;
        struct Case {
            Fill fill;
            const char* summary;
        };
        // Level 8 stands for all levels and adds no text, while 9 is written out as "all". The
        // case with subsystems, a level and matchAll shows that matchAll replaces the text already
        // built.
        const std::vector<Case> cases = {
            {[](auto& r) { r.set_eventIds({"2000a"}), r.set_level(3); },
             "event=2000a level>=error "},
            {[](auto& r) { r.set_action(2), r.set_level(7); }, "level<=debug "},
            {[](auto& r) { r.set_level(8); }, ""},
            {[](auto& r) { r.set_level(9); }, "level>=all "},
            {[](auto& r) { r.set_vSwitch(named(1, "All")), r.set_vRouter(named(2, "r2")); },
             "vRouter=r2 "},
            {[](auto& r) {
                 r.set_subsystems({named(0x10000, "a"), named(0x20000, "b")});
                 r.set_level(4);
                 r.set_matchAll(true);
             },
             "all"},
            {[](auto& r) {
                 r.set_subsystems({named(0x10000, "a"), named(0x20000, "b")});
             },
             "subsystem=a,b "},
        };
        for (const Case& c : cases) {
            t.keys("p", 1);
            c.fill(t.rule);
            t.rule.calculate_summary_field();
            // The summary counts as present even when its text is empty, as it is for level 8.
            EXPECT_TRUE(t.rule.has_summary());
            EXPECT_EQ(t.rule.summary, c.summary);
        }
    });
}

}  // namespace
