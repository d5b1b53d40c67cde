/*
 * Exercises the filter model from the bottom up: single rules, a profile's ordered rule list, the
 * mask built over the profiles, rule summaries, and the guard that holds filtering back during a
 * change. Test bodies go through the local run helper, which reports a body that did not finish.
 * Small factories build rules on the heap, and add_rule passes them to a profile that deletes
 * them. Tests that set master_profile_list or filter_rule_row_remover put them back to null before
 * they end, because these globals outlive the local maps and FilterEventMasks starts by expecting
 * no model.
 */
#include "loadmod/src/events/filter_model.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "loadmod/src/events/testing.h"

namespace {

// Severities by name, for readable tables.
enum : std::uint32_t { EMERG = 0, ALERT, CRIT, ERR, WARN, NOTICE, INFO, DEBUG };
// Greater than every named severity, so it satisfies a reject rule of any level, but an accept
// rule only at FILTER_ALL_LEVELS.
constexpr std::uint32_t UNLOGGED = 0xFFFFFFFF;

// The caller owns the result until add_rule takes it. The criteria bit is needed because
// FilterRule::filter ignores level without it.
FilterRule* level_rule(int n, FilterAction a, std::uint32_t level) {
    auto* r = new FilterRule(n, a);
    r->criteria = FILTER_CRIT_LEVEL;
    r->level = level;
    return r;
}

FilterRule* all_rule(int n, FilterAction a) {
    auto* r = new FilterRule(n, a);
    r->matchAll = true;
    return r;
}

// The index becomes the profile number when the key builds a profile, and is compared with the
// upper half of the event id when it stands in a rule's subsystem list.
smf_NamedIndex_t key(std::uint32_t index, const char* name) {
    smf_NamedIndex_t k;
    k.setName(name);
    k.index = index;
    return k;
}

// Without the check on body_finished, a body cut short would skip its remaining expectations
// unnoticed.
void run(std::function<void()> body) {
    auto r = evttest::run(std::move(body));
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(FilterModel, LevelRules) {
    run([] {
        FilterProfile reject_debug(key(1, "a"));
        reject_debug.add_rule(level_rule(10, FILTER_REJECT, DEBUG));
        FilterProfile defaults(key(2, "b"));  // the default pair, added 100 first
        defaults.add_rule(all_rule(100, FILTER_ACCEPT));
        // Added second but sorted first, so severities from WARN (4) up are rejected here and only
        // 0 to 3 fall through to the accept-all rule 100.
        defaults.add_rule(level_rule(90, FILTER_REJECT, WARN));
        ASSERT_EQ(defaults.rules.front()->number, 90u);
        FilterProfile accept_warn(key(3, "c"));
        accept_warn.add_rule(level_rule(1, FILTER_ACCEPT, WARN));

        struct Case {
            std::uint32_t sev;
            int reject_debug_rule;
            bool defaults, accept_warn;
        };
        // Levels are inclusive in both directions: WARN (4) is rejected by the defaults and
        // accepted by accept_warn, both set at 4. INFO (6) stays under the reject level DEBUG (7),
        // so that rule gives no match.
        const Case cases[] = {
            {EMERG, FILTER_NO_MATCH, true, true}, {ERR, FILTER_NO_MATCH, true, true},
            {WARN, FILTER_NO_MATCH, false, true}, {INFO, FILTER_NO_MATCH, false, false},
            {DEBUG, FILTER_REJECT, false, false}, {UNLOGGED, FILTER_REJECT, false, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sev);
            EXPECT_EQ(reject_debug.rules.front()->filter(0x20000, 0, 0, c.sev),
                      c.reject_debug_rule);
            EXPECT_FALSE(reject_debug.filter(0x20000, 0, 0, c.sev));  // nothing ever accepts
            EXPECT_EQ(defaults.filter(0x20000, 0, 0, c.sev), c.defaults);
            EXPECT_EQ(accept_warn.filter(0x20000, 0, 0, c.sev), c.accept_warn);
        }
        // The level keeps its class default FILTER_ALL_LEVELS, which returns the action before any
        // severity is compared.
        FilterRule all_levels(1, FILTER_REJECT);
        all_levels.criteria = FILTER_CRIT_LEVEL;
        EXPECT_EQ(all_levels.filter(1, 0, 0, UNLOGGED), FILTER_REJECT);
    });
}

TEST(FilterModel, SubsystemEventAndContextCriteria) {
    run([] {
        FilterRule r(1, FILTER_ACCEPT);
        EXPECT_EQ(r.filter(0x290001, 9, 9, DEBUG), FILTER_ACCEPT);  // no criteria: matches all

        r.criteria = FILTER_CRIT_SUBSYSTEM;
        // A subsystem index holds the component in its upper 16 bits: 0x2000A and 0x20019 both
        // mask to 0x20000 and match, while 0x290000 does not.
        r.subsystems.push_back(key(0x00020000, "vude"));
        EXPECT_EQ(r.filter(0x2000A, 0, 0, INFO), FILTER_ACCEPT);
        EXPECT_EQ(r.filter(0x20019, 0, 0, INFO), FILTER_ACCEPT);
        EXPECT_EQ(r.filter(0x290000, 0, 0, INFO), FILTER_NO_MATCH);

        // The assignment replaces the earlier bit, so the subsystem list is still filled but no
        // longer consulted.
        r.criteria = FILTER_CRIT_EVENT;
        r.eventIds.push_back({0x2000A});
        EXPECT_EQ(r.filter(0x2000A, 0, 0, INFO), FILTER_ACCEPT);
        EXPECT_EQ(r.filter(0x2000B, 0, 0, INFO), FILTER_NO_MATCH);

        r.criteria = FILTER_CRIT_VSWITCH;
        r.vSwitch.index = 3;
        EXPECT_EQ(r.filter(0x1, 3, 0, INFO), FILTER_ACCEPT);
        EXPECT_EQ(r.filter(0x1, 4, 0, INFO), FILTER_NO_MATCH);

        // Criteria combine with AND. vSwitch.index is still 3 from above, so realm 6 against 7
        // fails the rule although the switch matches.
        r.criteria = FILTER_CRIT_VROUTER | FILTER_CRIT_VSWITCH;
        r.vRouter.index = 7;
        EXPECT_EQ(r.filter(0x1, 3, 7, INFO), FILTER_ACCEPT);
        EXPECT_EQ(r.filter(0x1, 3, 6, INFO), FILTER_NO_MATCH);

        r.matchAll = true;  // wins over every criterion
        EXPECT_EQ(r.filter(0x1, 0, 0, INFO), FILTER_ACCEPT);
    });
}

TEST(FilterModel, RuleListOperations) {
    run([] {
        FilterProfile p(key(4, "prof"));
        EXPECT_STREQ(p.name, "prof");
        EXPECT_EQ(p.number, 4u);
        // Equal numbers keep their insertion order.
        FilterRule* a = level_rule(50, FILTER_REJECT, ERR);
        FilterRule* b = all_rule(50, FILTER_ACCEPT);
        p.add_rule(all_rule(100, FILTER_ACCEPT));
        p.add_rule(a);
        p.add_rule(b);
        p.add_rule(all_rule(7, FILTER_REJECT));
        std::vector<std::uint32_t> order;
        for (auto* r : p.rules) order.push_back(r->number);
        EXPECT_EQ(order, (std::vector<std::uint32_t>{7, 50, 50, 100}));
        EXPECT_EQ(*std::next(p.rules.begin()), a);
        // Lookup and removal both take the first rule of a given number, so remove_rule(50)
        // deletes a, which must not be used afterwards, and uncovers b.
        EXPECT_EQ(p.get_rule(50), a);
        EXPECT_TRUE(p.is_duplicate_rule(100));
        EXPECT_FALSE(p.is_duplicate_rule(8));
        EXPECT_EQ(p.remove_rule(8), FILTER_NO_SUCH_RULE);
        EXPECT_EQ(p.remove_rule(50), 0);
        EXPECT_EQ(p.get_rule(50), b);
        EXPECT_EQ(p.remove_all_rules(), 0);
        EXPECT_TRUE(p.rules.empty());
        EXPECT_FALSE(p.filter(1, 0, 0, EMERG));

        // The application-manager load module also removes the rows.
        static int removed = 0;
        // The hook is a plain function pointer, so the lambda cannot capture and counts in a
        // static. It adds up rule numbers: 1 + 2 = 3 shows that both rows were handed over.
        filter_rule_row_remover = [](const FilterProfile& prof, const FilterRule& r) {
            EXPECT_EQ(prof.number, 4u);
            removed += static_cast<int>(r.number);
        };
        p.add_rule(all_rule(1, FILTER_ACCEPT));
        p.add_rule(all_rule(2, FILTER_ACCEPT));
        p.remove_all_rules();
        EXPECT_EQ(removed, 0);  // not the application manager
        // is_lm_app_mgr reads the variable from the caller's block, and remove_all_rules asks
        // again on every call, so the next clearing already uses the hook.
        ose::set_env(ose::get_bid(ose::current_process()), "OSE_LM_IDENTITY", "appMgr");
        EXPECT_TRUE(is_lm_app_mgr());
        p.add_rule(all_rule(1, FILTER_ACCEPT));
        p.add_rule(all_rule(2, FILTER_ACCEPT));
        p.remove_all_rules();
        EXPECT_EQ(removed, 3);
        filter_rule_row_remover = nullptr;
    });
}

TEST(FilterModel, FilterEventMasks) {
    run([] {
        std::uint64_t mask = 0;
        EXPECT_TRUE(filter_event(1, 0, 0, DEBUG, mask));  // no model yet
        EXPECT_EQ(mask, ~std::uint64_t{0});
        FilterProfileMap profiles;
        master_profile_list = &profiles;
        EXPECT_TRUE(filter_event(1, 0, 0, DEBUG, mask));  // empty model
        EXPECT_EQ(mask, ~std::uint64_t{0});

        // try_emplace builds the profile inside the map node, which is required because
        // FilterProfile cannot be copied.
        auto add = [&](std::uint32_t number, const char* name, FilterRule* rule) {
            auto [it, ok] = profiles.try_emplace(key(number, name), key(number, name));
            it->second.add_rule(rule);
        };
        add(40, "syslog", level_rule(1, FILTER_ACCEPT, ERR));
        add(0, "trap", level_rule(1, FILTER_ACCEPT, CRIT));
        add(63, "log", all_rule(1, FILTER_ACCEPT));
        // Numbers from 64 up have no bit in the mask and are passed over before the shift, even if
        // their rules would accept.
        add(64, "beyond", all_rule(1, FILTER_ACCEPT));
        add(smf_NamedIndex_t::NO_INDEX, "unresolved", all_rule(1, FILTER_ACCEPT));

        // ERR (3) passes syslog's level 3 but not trap's level 2, giving bits 40 and 63. ALERT (1)
        // passes both and adds bit 0.
        EXPECT_TRUE(filter_event(1, 0, 0, ERR, mask));
        EXPECT_EQ(mask, (std::uint64_t{1} << 40) | (std::uint64_t{1} << 63));
        EXPECT_TRUE(filter_event(1, 0, 0, ALERT, mask));
        EXPECT_EQ(mask, (std::uint64_t{1} << 40) | (std::uint64_t{1} << 63) | 1u);

        profiles.erase(key(63, "log"));
        EXPECT_FALSE(filter_event(1, 0, 0, DEBUG, mask));  // only 64 and unresolved accept
        EXPECT_EQ(mask, 0u);

        // From a received signal; one shorter than the header is refused.
        ose::SIGNAL* sig = ose::alloc(80, 0x505);
        auto* e = reinterpret_cast<evt_Basic*>(sig);
        // Subscriber and realm are left unset because none of the remaining rules has a criterion
        // that reads them.
        e->event_id = 1;
        e->severity = ERR;
        EXPECT_TRUE(filter_event_sig(sig, mask));
        EXPECT_EQ(mask, std::uint64_t{1} << 40);
        ose::free_buf(&sig);
        sig = ose::alloc(40, 0x505);
        // The view of a 40-byte signal is null, so the mask is cleared and no event field is read.
        EXPECT_FALSE(filter_event_sig(sig, mask));
        ose::free_buf(&sig);
        master_profile_list = nullptr;
    });
}

TEST(FilterModel, Summaries) {
    run([] {
        struct Case {
            std::function<void(FilterRule&)> set;
            FilterAction action;
            std::string text;
        };
        // None of the cases sets criteria bits: the summary depends on names, lists and level
        // alone. A cleaned-up vSwitch is no longer named "All", so its piece appears with an empty
        // name.
        const Case cases[] = {
            {[](FilterRule& r) { r.matchAll = true; }, FILTER_ACCEPT, "all"},
            {[](FilterRule&) {}, FILTER_ACCEPT, ""},
            {[](FilterRule& r) { r.level = DEBUG; }, FILTER_REJECT, "level<=debug "},
            {[](FilterRule& r) {
                 r.vSwitch.setName("vs1");
                 r.eventIds.push_back({0x2000a});
                 r.level = WARN;
             },
             FILTER_ACCEPT, "vSwitch=vs1 event=0002000a level>=warning "},
            {[](FilterRule& r) {
                 r.eventIds.push_back({1});
                 r.eventIds.push_back({0x2000a});
             },
             FILTER_ACCEPT, "event=00000001,0002000a "},
            {[](FilterRule& r) {
                 r.vRouter.setName("vr2");
                 r.subsystems.push_back(key(0x20000, "vude"));
                 r.subsystems.push_back(key(0x290000, "embmgt"));
                 // A null name adds an empty item. Only the last comma is dropped, so the one
                 // after "embmgt" remains.
                 r.subsystems.push_back(key(0x10000, nullptr));
             },
             FILTER_ACCEPT, "vRouter=vr2 subsystem=vude,embmgt, "},
            {[](FilterRule& r) { r.vSwitch.cleanup(); }, FILTER_ACCEPT, "vSwitch= "},
        };
        for (const Case& c : cases) {
            FilterRule r(1, c.action);
            c.set(r);
            // The prefix shows that pieces are appended to existing text, whereas matchAll
            // replaces it.
            std::string text = "x:";
            r.calculate_summary(text);
            EXPECT_EQ(text, c.text == "all" ? "all" : "x:" + c.text);
        }
    });
}

TEST(FilterModel, WriteGuardHoldsFiltersBack) {
    run([] {
        FilterProfileMap profiles;
        master_profile_list = &profiles;
        std::uint64_t seen = 1;
        bool done = false;
        {
            FilterModelWrite guard;
            // Raises the depth to 2. Its destructor runs first and only lowers the count; the lock
            // is released when guard goes.
            FilterModelWrite nested;  // the writer itself may nest and filter
            std::uint64_t mask = 0;
            EXPECT_TRUE(filter_event(1, 0, 0, 0, mask));
            evttest::start_worker(
                "reader",
                [&] {
                    filter_event(1, 0, 0, ERR, seen);
                    done = true;
                },
                10);
            EXPECT_FALSE(done);  // waits for the whole change
            auto [it, ok] = profiles.try_emplace(key(2, "p"), key(2, "p"));
            it->second.add_rule(level_rule(1, FILTER_ACCEPT, DEBUG));
            // Gives the reader time to run. The profile is already complete, but the reader must
            // stay blocked until the guard ends.
            ose::delay(5);
            EXPECT_FALSE(done);
        }
        // Lets the released reader finish before the locals it captured by reference go away.
        ose::delay(5);
        EXPECT_TRUE(done);
        // Bit 2 comes from profile 2, so the reader saw the finished change; the empty map would
        // have given every bit.
        EXPECT_EQ(seen, 4u);
        master_profile_list = nullptr;
    });
}

// In the application-manager load module each rule's row is removed from
// the database (kernel calls) before the rule goes; a process that filters
// meanwhile sees the profile as it was or with no rules, never half-cleared.
TEST(FilterModel, RemoveAllRulesIsWholeToFilters) {
    run([] {
        ose::set_env(ose::get_bid(ose::current_process()), "OSE_LM_IDENTITY", "appMgr");
        FilterProfileMap profiles;
        master_profile_list = &profiles;
        auto [it, ok] = profiles.try_emplace(key(3, "p"), key(3, "p"));
        FilterProfile& p = it->second;
        p.add_rule(all_rule(100, FILTER_ACCEPT));
        p.add_rule(level_rule(90, FILTER_REJECT, WARN));  // warnings are rejected
        // Static because neither the hook nor the worker's body captures anything.
        static bool accepted_warning;
        static bool filtered;
        accepted_warning = false;
        filtered = false;
        filter_rule_row_remover = [](const FilterProfile&, const FilterRule& r) {
            // With rule 90 erased, only accept-all is left, so a filter running at this point
            // would wrongly accept the warning.
            if (r.number != 100) return;  // rule 90 is gone by now
            evttest::start_worker(
                "reader",
                [] {
                    std::uint64_t mask = 0;
                    accepted_warning = filter_event(1, 0, 0, WARN, mask);
                    filtered = true;
                },
                10);
            // Hands the reader a chance to run in the middle of the clearing, where
            // FilterModelWrite makes it wait.
            ose::delay(1);
        };
        EXPECT_EQ(p.remove_all_rules(), 0);
        ose::delay(5);
        EXPECT_TRUE(filtered);
        // The reader resumes once the profile is empty, and a profile without rules rejects.
        EXPECT_FALSE(accepted_warning);
        filter_rule_row_remover = nullptr;
        master_profile_list = nullptr;
    });
}

}  // namespace
