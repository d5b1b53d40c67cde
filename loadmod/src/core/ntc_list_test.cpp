// Building the NTC list: records from "VUDE_NTCFILES", import order, bad
// import tags, names that share a beginning, and the reply sizing.
#include "loadmod/src/core/ntc_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "loadmod/src/core/ntc_testing.h"

namespace {

using ntctest::Files;

// Runs the list builder and the name lookup on small files made in memory. Each table row gives
// files as name and text with the order expected back; build puts the record numbers into the
// environment variable, calls build_ntc_list in a harness process and copies the names out before
// the harness ends. The list is shared module state, so each harness body resets the server before
// it builds. The lookup test works on a list of its own and needs no harness.
struct ImportCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // in "VUDE_NTCFILES" order
    std::vector<std::string> listed;
};

// Builds the list from `key` (null: no "VUDE_NTCFILES") in a harness.
std::vector<std::string> build(const char* key, std::uintptr_t relocation = 0) {
    std::vector<std::string> out;
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        // A null key leaves the variable unset, so the builder also meets a block without it.
        if (key != nullptr) {
            ose::set_env(ose::get_bid(ose::current_process()), "VUDE_NTCFILES", key);
        }
        build_ntc_list("modpak X", relocation, 1);
        out = ntctest::names(ntc_list);
    });
    // A body that stopped early would leave the result empty, which is just what the cases without
    // records expect, so its finish is checked separately.
    EXPECT_TRUE(r.body_finished);
    return out;
}

TEST(NtcList, EachFileFollowsTheFileItImports) {
    // Files are placed in key order, imports first. In the cycle, a starts and calls for b, whose
    // own import a is already being placed; b therefore goes in first and a follows.
    const ImportCase cases[] = {
        {"import listed later", {{"a", "<ntc file=\"b\">A"}, {"b", "B"}}, {"b", "a"}},
        {"chain",
         {{"a", "x<ntc file=\"b\">"}, {"b", "<ntc file=\"c\">"}, {"c", "C"}},
         {"c", "b", "a"}},
        {"import listed earlier", {{"b", "B"}, {"a", "<ntc file=\"b\">"}}, {"b", "a"}},
        {"shared import",
         {{"a", "<ntc file=\"c\">"}, {"b", "<ntc file=\"c\">"}, {"c", "C"}},
         {"c", "a", "b"}},
        {"only the first tag counts",
         {{"a", "<ntc file=\"c\"> <ntc file=\"b\">"}, {"b", "B"}, {"c", "C"}},
         {"c", "a", "b"}},
        {"missing closing quote", {{"a", "<ntc file=\"b>"}, {"b", "B"}}, {"a", "b"}},
        {"quote not closed by >", {{"a", "<ntc file=\"b\" >"}, {"b", "B"}}, {"a", "b"}},
        {"tag cut by the end of the file", {{"a", "<ntc file=\"b\""}, {"b", "B"}}, {"a", "b"}},
        {"missing file", {{"a", "<ntc file=\"zz\">"}, {"b", "B"}}, {"a", "b"}},
        {"cycle", {{"a", "<ntc file=\"b\">"}, {"b", "<ntc file=\"a\">"}}, {"b", "a"}},
        {"longer cycle",
         {{"a", "<ntc file=\"b\">"}, {"b", "<ntc file=\"c\">"}, {"c", "<ntc file=\"a\">"}},
         {"c", "b", "a"}},
        {"imports itself", {{"a", "<ntc file=\"a\">"}}, {"a"}},
        {"same name twice", {{"a", "first"}, {"a", "second"}}, {"a"}},
        {"names that share a beginning",
         {{"gzip.help", "G"}, {"gzip", "g"}},
         {"gzip.help", "gzip"}},
    };
    for (const ImportCase& c : cases) {
        // The key holds record addresses as plain numbers, so the files must outlive the build
        // call that turns them back into pointers.
        Files files;
        std::vector<const NTCFile*> records;
        for (const auto& [name, text] : c.files) records.push_back(files.add(name, text));
        EXPECT_EQ(build(Files::key(records).c_str()), c.listed) << c.what;
    }
}

TEST(NtcList, RecordsAreFoundByNumberPlusRelocationAndJunkIsSkipped) {
    Files files;
    const NTCFile* a = files.add("a", "A");
    const NTCFile* b = files.add("b", "B");
    const std::uintptr_t offset = 4096;
    // A record at 20480 is written as 16384, and adding 4096 leads back to it. The x is not a
    // number and must be skipped without losing b.
    const std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(a) - offset) + " x " +
                            std::to_string(reinterpret_cast<std::uintptr_t>(b) - offset);
    EXPECT_EQ(build(key.c_str(), offset), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(build(nullptr).empty());
    EXPECT_TRUE(build("").empty());
}

TEST(NtcList, LookupNeedsTheWholeName) {
    Files files;
    const NtcList list{files.add("gzip.help", "G"), files.add("gzip", "g")};
    // The length decides where a name ends: "gzip.help" with 4 means gzip. A comparison that
    // stopped at a NUL would wrongly accept the last two rows as gzip.
    const struct {
        const char* name;
        std::size_t length;
        const char* found;  // null: none
    } cases[] = {
        {"gzip", 4, "gzip"},
        {"gzip.help", 9, "gzip.help"},
        {"gzip.helpx", 10, nullptr},
        {"gzi", 3, nullptr},
        {"gzip.help", 4, "gzip"},
        {"", 0, nullptr},
        // A name cut from a file's bytes may hold a NUL.
        {"gzip\0xyzw", 9, nullptr},
        {"gzip\0", 5, nullptr},
    };
    for (const auto& c : cases) {
        const NTCFile* f = find_ntc(list, c.name, c.length);
        if (c.found == nullptr) {
            EXPECT_EQ(f, nullptr) << c.name << "/" << c.length;
        } else {
            ASSERT_NE(f, nullptr) << c.name << "/" << c.length;
            EXPECT_STREQ(f->name, c.found);
        }
    }
}

TEST(NtcList, FilesAlreadyListedAreNotAddedAgain) {
    Files files;
    const std::string key = Files::key({files.add("a", "<ntc file=\"b\">"), files.add("b", "B")});
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ose::set_env(ose::get_bid(ose::current_process()), "VUDE_NTCFILES", key.c_str());
        build_ntc_list("modpak", 0, 1);
        // Reads the same two records again; without the check for listed files the names would be
        // b, a, b, a.
        build_ntc_list("modpak", 0, 1);  // a second parser appeared
        EXPECT_EQ(ntctest::names(ntc_list), (std::vector<std::string>{"b", "a"}));
        // The reply holds the entries that leave 160 bytes of its size class.
        EXPECT_GE(ntc_reply_size, 512u);
        // For a size class of exactly 512 this is 352 / 32 = 11 entries.
        EXPECT_EQ(ntc_entries_per_reply, (ntc_reply_size - 160) / 32);
    });
    EXPECT_TRUE(r.body_finished);
}

}  // namespace
