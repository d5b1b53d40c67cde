// Management users' requests relayed through the broker to libraries played
// by test processes, libraries' own row requests against the broker's rows,
// and resolve requests.
#include <gtest/gtest.h>

#include <map>

#include "peers/mgmt_broker/broker_testing.h"
#include "peers/mgmt_broker/mgmt_client.h"

namespace broker {
namespace {

using namespace broker::testing;

// Gives the text of the first field with this tag, "?" when its content is not text, and "" when
// there is no such field. A missing field and an empty one therefore look alike, which the NEXT
// case below uses to recognize the start of a walk.
std::string textOf(const Fields& fields, std::uint32_t tag) {
    for (const TlvField& f : fields) {
        if (f.key() == tag) return content_text(f.content).value_or("?");
    }
    return "";
}

// A library holding rows of one table, keyed by fields 0x100 and 0x101. Key
// "push" answers with push messages, "slow" never answers, "die" ends the
// library, "big" answers with a row of 20000 bytes.
struct Library {
    // `regKeys` go into the registration and tell owners of the same table apart. The keys of
    // `rows` must have the form rowKey gives, such as "a/" or "B/1", or requests will not find
    // them.
    std::string proc, table;
    Fields regKeys;
    std::map<std::string, Fields> rows;
};
struct Seen {
    ose::SIGSELECT no;
    std::uint32_t mgmtPid;
    std::uint16_t flags;
    std::size_t bytes;  // whole request as put together
    std::size_t pieces;
};
// Filled by the library's process and read by the test's. A request is noted before it is
// answered, so once mgmt_row has returned an answer, back() is the last request of that call.
std::vector<Seen> g_seen;
unsigned g_acks = 0;

// A missing field counts as empty text: {a} gives "a/", {B, 1} gives "B/1". The order of these
// strings is the order in which NEXT walks.
std::string rowKey(const Fields& f) {
    return textOf(f, 0x100) + "/" + textOf(f, 0x101);
}

// Repeats the request's words at 8, 12, 24 and 28, so that the response can be matched to it, and
// adds the result, which the tests read at offset 32.
void answer(const Got& req, std::uint32_t err, const Fields& fields, ose::PROCESS to) {
    sendSmf(SMF_RSP, {SMF_VERSION, req.at(8), req.at(12), req.at(24), req.at(28), 0, err}, fields,
            to);
}

void push(const Got& req, const std::string& line, bool final, ose::PROCESS to) {
    // Enough for 80 bytes of header, the entry's 8 bytes of tag and length, and the text with its
    // NUL padded to four bytes, at most line + 4. That makes line + 92, so the copy below fits.
    const std::size_t size = line.size() + 93;
    Bytes b(size, 0);
    ose::store_be32(b.data(), SMF_APPPUSHMSG);
    ose::store_be32(b.data() + 4, SMF_VERSION);
    ose::store_be32(b.data() + 12, req.at(20));  // the session reference
    // Word 32 is 4 while more lines follow and 0 in the last message, which byte 72 marks as well.
    ose::store_be32(b.data() + 32, final ? 0 : 4);
    b[72] = final ? 1 : 0;
    const Bytes tlv = encode_fields({text(SMF_TAG_PUSHTEXT, line)});
    ose::store_be32(b.data() + 76, static_cast<std::uint32_t>(tlv.size()));
    std::copy(tlv.begin(), tlv.end(), b.begin() + 80);
    ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(size), SMF_APPPUSHMSG);
    std::memcpy(sig, b.data(), size);
    ose::send(&sig, to);
}

// Body of a library process: it registers, then serves requests until the key "die" makes it
// return, which ends the process. `lib` is its own copy, so a test sees changed rows only by
// asking for them.
void serveLibrary(Library lib) {
    registerTable(lib.table, {}, lib.regKeys);
    std::vector<Got> pieces;
    for (;;) {
        auto g = receive(1000000);
        if (!g) continue;
        // What comes back under this number is the broker acknowledging a pushed line, so it is
        // counted and not answered.
        if (g->no == SMF_APPPUSHMSG) {
            ++g_acks;
            continue;
        }
        // Requests larger than a pool signal come in fragments.
        if (g->no == SMF_FRAGMENT || (g->no <= SMF_DELETE && (g->flags() & SMF_FLAG_MOREFRAGS))) {
            pieces.push_back(*g);
            // The first piece is the request itself, whose byte 12 means something else, so only a
            // SMF_FRAGMENT is asked whether it is the last one: its byte 12 is 0 then.
            if (g->no != SMF_FRAGMENT || g->bytes[12] != 0) continue;
            std::size_t n = 0;
            Bytes whole = reassemble(pieces, n);
            pieces.clear();
            // The rebuilt request takes its number from its first four bytes and is then handled
            // like one that came in a single signal.
            g = Got{ose::load_be32(whole.data()), whole};
            g_seen.push_back({g->no, g->at(16), g->flags(), whole.size(), n});
        } else if (g->no >= SMF_GET && g->no <= SMF_DELETE) {
            g_seen.push_back({g->no, g->at(16), g->flags(), g->bytes.size(), 1});
        } else {
            continue;
        }
        const ose::PROCESS b = broker();
        const Fields f = g->fields();
        const std::string key = rowKey(f);
        if (textOf(f, 0x100) == "push") {
            // Result 4 opens the exchange without finishing it. The user's call ends with the
            // final message, and its result there is 0, not 4.
            answer(*g, 4, {}, b);
            push(*g, "line 1", false, b);
            push(*g, "line 2", false, b);
            push(*g, "done", true, b);
            continue;
        }
        // Nothing is sent back, so the request stays open until the broker gives up, while the
        // library goes on serving others.
        if (textOf(f, 0x100) == "slow") continue;
        if (textOf(f, 0x100) == "bounce") {
            // Sent back as it came, as a library waiting for the broker does.
            Bytes back = g->bytes;
            // The signal keeps the request's number instead of SMF_RSP and carries 6 in its result
            // word. The fields are cut off by the resize, so word 72 is cleared with them.
            ose::store_be32(back.data() + 32, 6);
            ose::store_be32(back.data() + 72, 0);
            back.resize(SMF_MIN_SIGSIZE);
            send_image(back, b);
            continue;
        }
        if (textOf(f, 0x100) == "die") return;
        if (textOf(f, 0x100) == "big") {
            // Too large for one pool signal, so the answer itself has to travel in fragments.
            answer(*g, 0, {text(0x100, "big"), {0x102, Bytes(20000, 0x5A)}}, b);
            continue;
        }
        switch (g->no) {
            case SMF_GET: {
                auto it = lib.rows.find(key);
                answer(*g, it == lib.rows.end() ? 37 : 0,
                       it == lib.rows.end() ? Fields{} : it->second, b);
                break;
            }
            case SMF_NEXT: {
                // Without a first key the walk starts at the first row. Otherwise upper_bound
                // finds the next greater key, even when the given row does not exist: "A/2" leads
                // a library holding only "B/1" to that row.
                auto it = textOf(f, 0x100).empty() ? lib.rows.begin() : lib.rows.upper_bound(key);
                answer(*g, it == lib.rows.end() ? 37 : 0,
                       it == lib.rows.end() ? Fields{} : it->second, b);
                break;
            }
            case SMF_CREATE:
                lib.rows[key] = f;
                answer(*g, 0, {}, b);
                break;
            case SMF_MODIFY:
                if (lib.rows.count(key) == 0) {
                    answer(*g, 37, {}, b);
                } else {
                    // Merged, so fields the request leaves out keep their values. A modification
                    // never creates a row; the missing row was answered with 37 above.
                    lib.rows[key] = merge_fields(lib.rows[key], f);
                    answer(*g, 0, {}, b);
                }
                break;
            case SMF_DELETE:
                answer(*g, lib.rows.erase(key) != 0 ? 0 : 37, {}, b);
                break;
        }
    }
}

// Starts the library and waits until it has registered, because callers send their requests
// straight away and would get 33 for an unknown table.
ose::PROCESS startLibrary(Library lib) {
    const ose::PROCESS pid = ose::create_process_fn(
        lib.proc, [lib] { serveLibrary(lib); }, 12);
    ose::start(pid);
    ose::delay(5);  // registered
    return pid;
}

// An empty argument leaves its field out instead of adding an empty one. So row("a", "", "") is
// the key field alone, and row("A", "1", "") the two keys of a row.
Fields row(const std::string& k0, const std::string& k1, const std::string& v) {
    Fields f = {text(0x100, k0)};
    if (!k1.empty()) f.push_back(text(0x101, k1));
    if (!v.empty()) f.push_back(text(0x102, v));
    return f;
}

TEST(MgmtRelay, RequestsReachTheOwnerAndWhatSucceededIsStored) {
    g_seen.clear();
    auto store = memoryStore();
    withBroker(store, [&](BrokerContext&) {
        const ose::PROCESS lib =
            startLibrary({"libA", "profile", {}, {{"a/", row("a", "", "one")}}});
        const auto tables = mgmt_tables();
        ASSERT_TRUE(tables.has_value());
        // The library already holds row "a", yet the broker counts 0 stored rows: it keeps what
        // management changed, not what the library has.
        EXPECT_EQ(*tables, (std::vector<TableOwner>{{1, "profile", lib, "libA", 0, false, 0}}));

        RowResult r = mgmt_row(SMF_GET, "profile", {text(0x100, "a")}, {});
        EXPECT_EQ(r.err, 0u);
        EXPECT_EQ(r.fields, row("a", "", "one"));
        ASSERT_FALSE(g_seen.empty());
        EXPECT_EQ(g_seen.back().mgmtPid, broker()) << "the broker is the session";
        EXPECT_EQ(g_seen.back().flags, SMF_FLAG_PUSHPERM);
        EXPECT_EQ(mgmt_row(SMF_GET, "profile", {text(0x100, "zz")}, {}).err, 37u);
        EXPECT_EQ(mgmt_row(SMF_GET, "nosuch", {text(0x100, "a")}, {}).err, 33u);
        // 0xA06 lies beyond the row requests 0xA00 to 0xA04 and is answered with 36.
        EXPECT_EQ(mgmt_row(0xA06, "profile", {}, {}).err, 36u);

        // mgmt_set sends a GET first. "b" is not found, so a creation follows; "a" is found, so a
        // modification does. The last request the library saw shows which was chosen.
        EXPECT_EQ(mgmt_set("profile", {text(0x100, "b")}, {text(0x102, "two")}).err, 0u);
        EXPECT_EQ(g_seen.back().no, SMF_CREATE);
        EXPECT_EQ(mgmt_set("profile", {text(0x100, "a")}, {text(0x102, "uno")}).err, 0u);
        EXPECT_EQ(g_seen.back().no, SMF_MODIFY);
        EXPECT_EQ(mgmt_row(SMF_GET, "profile", {text(0x100, "a")}, {}).fields, row("a", "", "uno"));
        EXPECT_EQ(mgmt_row(SMF_DELETE, "profile", {text(0x100, "zz")}, {}).err, 37u)
            << "a failed request is not stored";
        EXPECT_EQ(mgmt_row(SMF_CREATE, "profile", {text(0x100, "c")}, {text(0x102, "3")}).err, 0u);
        EXPECT_EQ(mgmt_row(SMF_DELETE, "profile", {text(0x100, "c")}, {}).err, 0u);
        // "b" and "a" remain; "c" was created and deleted again, which leaves nothing to keep.
        EXPECT_EQ(mgmt_tables()->at(0).stored_rows, 2u);
    });
    const std::uint32_t t = *store->table_id("profile");
    // "a" is kept as a modification because the broker never saw its creation. The rows come with
    // "b" first, so not in key order.
    EXPECT_EQ(store->rows(t), (std::vector<StoredRow>{
                                  {0, RowOp::create, false, row("b", "", ""), row("b", "", "two")},
                                  {0, RowOp::modify, false, row("a", "", ""), row("a", "", "uno")},
                              }));
    // The changes above sent 0x100 as key and 0x102 as value, so 0x100 alone is known as a key.
    EXPECT_EQ(store->key_tags(t), (std::vector<std::uint32_t>{0x100}));
}

// Two libraries own parts of one table, told apart by their registered key. The one for "B" starts
// first, yet the walk has to begin with "A".
TEST(MgmtRelay, NextWalksFromOneOwnerToTheNext) {
    withBroker(memoryStore(), [&](BrokerContext&) {
        startLibrary({"libB", "items", {text(0x100, "B")}, {{"B/1", row("B", "1", "b1")}}});
        startLibrary({"libA",
                      "items",
                      {text(0x100, "A")},
                      {{"A/1", row("A", "1", "a1")}, {"A/2", row("A", "2", "a2")}}});
        struct Case {
            Fields after;
            std::uint32_t err;
            std::string value;
        };
        // After A/2 the first owner has no further row, and the walk must go on to B/1 in the
        // second instead of reporting 37. Only when the last owner is exhausted does the user see
        // 37.
        const std::vector<Case> cases = {
            {{}, 0, "a1"},
            {row("A", "1", ""), 0, "a2"},
            {row("A", "2", ""), 0, "b1"},
            {row("B", "1", ""), 37, ""},
        };
        for (const Case& c : cases) {
            const RowResult r = mgmt_row(SMF_NEXT, "items", c.after, {});
            EXPECT_EQ(r.err, c.err) << rowKey(c.after);
            EXPECT_EQ(textOf(r.fields, 0x102), c.value) << rowKey(c.after);
        }
    });
}

TEST(MgmtRelay, PushedLinesComeWithTheAnswerAndAreAcknowledged) {
    g_acks = 0;
    withBroker(memoryStore(), [&](BrokerContext&) {
        startLibrary({"libA", "profile", {}, {}});
        const RowResult r = mgmt_row(SMF_GET, "profile", {text(0x100, "push")}, {});
        EXPECT_EQ(r.err, 0u);
        EXPECT_EQ(r.pushed, (std::vector<std::string>{"line 1", "line 2", "done"}));
        // The answer can reach this process before the library has taken the last acknowledgement,
        // so it gets a moment to count.
        ose::delay(5);
        EXPECT_EQ(g_acks, 2u) << "every message but the final one";

        // A push message for no session is answered with a close.
        push(Got{SMF_GET, Bytes(80, 0)}, "stray", false, broker());
        // The stray message was built from a zeroed request, so its session reference is 0, and
        // the broker's reply comes to this process as the sender.
        const auto closed = receive();
        ASSERT_TRUE(closed.has_value());
        EXPECT_EQ(closed->no, SMF_APPPUSHMSG);
        EXPECT_NE(closed->bytes[73], 0) << "closed";
    });
}

TEST(MgmtRelay, ATableThatFallsSilentOrEndsIsGivenUp) {
    withBroker(memoryStore(), [&](BrokerContext& context) {
        startLibrary({"libA", "profile", {}, {}});
        // Silence costs the user a 44 but not the library its registration, as the next request
        // shows. A library that ends also gives 44, but loses its registration, so the request
        // after that gets 33.
        EXPECT_EQ(mgmt_row(SMF_GET, "profile", {text(0x100, "slow")}, {}).err, 44u);
        EXPECT_EQ(mgmt_row(SMF_MODIFY, "profile", {text(0x100, "bounce")}, {}).err, 6u)
            << "a bounced request is the user's answer, not a request of the library";
        EXPECT_EQ(mgmt_row(SMF_GET, "profile", {text(0x100, "die")}, {}).err, 44u);
        EXPECT_TRUE(context.registrations().empty());
        EXPECT_EQ(mgmt_row(SMF_GET, "profile", {text(0x100, "a")}, {}).err, 33u);
    });
}

TEST(MgmtRelay, AUserWaitingHearsAtOnceWhenTheBrokerEnds) {
    withBroker(memoryStore(), [&](BrokerContext& context) {
        startLibrary({"libA", "profile", {}, {}});
        // Static because the process body has no captures.
        static std::uint32_t err;
        static ose::OSTICK took;
        static bool done;
        done = false;
        const ose::PROCESS user = ose::create_process_fn(
            "user",
            [] {
                const ose::OSTICK start = ose::get_ticks();
                err = mgmt_row(SMF_GET, "profile", {text(0x100, "slow")}, {}).err;
                took = ose::get_ticks() - start;
                done = true;
            },
            20);
        ose::start(user);
        // Time for the request to reach the library and hang there. Without it the broker could
        // end before the user is waiting.
        ose::delay(100);
        // The context belongs to withBroker, so this pointer must not delete it; hence the empty
        // deleter.
        auto shared = std::shared_ptr<BrokerContext>(&context, [](BrokerContext*) {});
        restart_mgmt_broker(broker(), shared);
        for (int i = 0; i < 100 && !done; ++i) ose::delay(10);
        ASSERT_TRUE(done);
        EXPECT_EQ(err, 44u);
        EXPECT_LT(took, 1000u) << "not the broker's own time limit";
    });
}

TEST(MgmtRelay, LargeRequestsAndAnswersTravelInFragments) {
    g_seen.clear();
    withBroker(memoryStore(), [&](BrokerContext&) {
        startLibrary({"libA", "profile", {}, {}});
        const RowResult big = mgmt_row(SMF_GET, "profile", {text(0x100, "big")}, {});
        EXPECT_EQ(big.err, 0u);
        ASSERT_EQ(big.fields.size(), 2u);
        EXPECT_EQ(big.fields[1].content, Bytes(20000, 0x5A));

        const Bytes value(30000, 0x33);
        EXPECT_EQ(mgmt_row(SMF_CREATE, "profile", {text(0x100, "k")}, {{0x102, value}}).err, 0u);
        ASSERT_FALSE(g_seen.empty());
        EXPECT_EQ(g_seen.back().no, SMF_CREATE);
        // The whole request is 80 bytes of header, 12 for the key (8 of tag and length, "k" padded
        // to 4), 8 for the value's tag and length, and 30000 of value: 30100 bytes, in four
        // pieces.
        EXPECT_EQ(g_seen.back().pieces, 4u);
        EXPECT_EQ(g_seen.back().bytes, 80u + 12u + 8u + value.size());
        EXPECT_EQ(mgmt_row(SMF_GET, "profile", {text(0x100, "k")}, {}).fields[1].content, value);
    });
}

TEST(MgmtRelay, BrokenFragmentsAreDroppedAndAnAbandonedAnswerFailsTheRequest) {
    withBroker(memoryStore(), [&](BrokerContext& context) {
        // Fragments that belong to nothing, or pieces that do not add up.
        auto fragment = [](std::uint32_t error, std::uint8_t more, std::uint32_t len,
                           std::size_t size) {
            // `size` is what the signal really holds and `len` what it claims to hold, so that the
            // two can disagree.
            ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(size), SMF_FRAGMENT);
            // Clears everything behind the signal number, which alloc has set and which must stay.
            std::memset(reinterpret_cast<char*>(sig) + 4, 0, size - 4);
            auto* f = reinterpret_cast<SmfFragment*>(sig);
            f->version = SMF_VERSION;
            f->error = error;
            f->more = more;
            f->length = len;
            ose::send(&sig, broker());
        };
        fragment(0, 0, 10, 30);
        const std::size_t before = context.rejected().size();
        EXPECT_EQ(before, 1u) << "no first fragment";
        // The start of a transfer that is never completed: an answer with 20000 bytes of data, cut
        // to one pool signal and flagged as having more to come.
        Bytes first = smf_image(SMF_RSP, smf_Signal_t{}, Bytes(20000, 1));
        first.resize(SMF_MAX_POOL_SIGSIZE);
        first[36] = 0x02;  // flag 0x0200
        sendRaw(SMF_RSP, first);
        fragment(0, 1, 5000, 100);  // says more than it holds
        fragment(0, 0, 10, 30);     // the transfer is gone
        // Two more: the fragment that claims 5000 bytes in a signal of 100, which ends the
        // transfer, and the one after it, which then belongs to nothing. The first piece itself is
        // not refused.
        EXPECT_EQ(context.rejected().size(), before + 2);

        registerTable("t");
        EXPECT_TRUE(receiveAll().empty());
        EXPECT_EQ(mgmt_tables()->size(), 1u) << "the broker still serves";
    });
}

// A library reading and writing rows that the broker holds.
TEST(MgmtRelay, ALibrarysOwnRowRequestsUseTheStoredRows) {
    auto store = memoryStore();
    const std::uint32_t t = *store->table_id("t");
    store->set_key_tags(t, {0x100});
    // Recorded with "b" first, so that the NEXT requests below prove the walk goes by key and not
    // by age.
    for (const char* k : {"b", "a"}) {
        ASSERT_TRUE(store->record(t, 0, RowOp::create, {text(0x100, k)},
                                  {text(0x100, k), text(0x102, std::string("v") + k)}));
    }
    withBroker(store, [&](BrokerContext&) {
        EXPECT_EQ(registerTable("t").at(24), t);
        auto op = [&](ose::SIGSELECT no, const Fields& fields, std::uint32_t table = 1,
                      std::uint32_t version = SMF_VERSION) {
            // Word 12 carries 500 as the request's reference, which the answer must repeat.
            sendSmf(no, {version, 0, 500, table, 1, 0}, fields);
            auto g = receive();
            EXPECT_TRUE(g.has_value());
            // A result no case expects, so a missing answer fails the comparison instead of
            // reading an empty optional.
            if (!g) return std::pair<std::uint32_t, Fields>{~0u, {}};
            EXPECT_EQ(g->no, SMF_RSP);
            EXPECT_EQ(g->at(12), 500u);
            return std::pair<std::uint32_t, Fields>{g->at(32), g->fields()};
        };
        using R = std::pair<std::uint32_t, Fields>;
        EXPECT_EQ(op(SMF_GET, {text(0x100, "a")}), (R{0, {text(0x100, "a"), text(0x102, "va")}}));
        EXPECT_EQ(op(SMF_GET, {text(0x100, "c")}), (R{37, {}}));
        EXPECT_EQ(op(SMF_NEXT, {}), (R{0, {text(0x100, "a"), text(0x102, "va")}}));
        EXPECT_EQ(op(SMF_NEXT, {text(0x100, "a")}), (R{0, {text(0x100, "b"), text(0x102, "vb")}}));
        EXPECT_EQ(op(SMF_NEXT, {text(0x100, "b")}), (R{37, {}}));
        // A change answers with the row as given, which the table decodes.
        EXPECT_EQ(op(SMF_CREATE, {text(0x100, "c"), text(0x102, "vc")}),
                  (R{0, {text(0x100, "c"), text(0x102, "vc")}}));
        EXPECT_EQ(op(SMF_DELETE, {text(0x100, "a")}), (R{0, {text(0x100, "a")}}));
        EXPECT_EQ(op(SMF_DELETE, {text(0x100, "zz")}), (R{37, {}}));
        EXPECT_EQ(op(SMF_MODIFY, {text(0x102, "no key")}), (R{35, {}}));
        EXPECT_EQ(op(SMF_GET, {text(0x100, "a")}, 7), (R{33, {}})) << "a table it did not register";
        EXPECT_EQ(op(SMF_GET, {text(0x100, "a")}, 1, 5), (R{35, {}}));
        // Table id 0 makes the broker go by the table name among the fields. The row is the one
        // created above.
        EXPECT_EQ(op(SMF_GET, {text(SMF_TAG_TABLENAME, "t"), text(0x100, "c")}, 0),
                  (R{0, {text(0x100, "c"), text(0x102, "vc")}}))
            << "by name";
    });
    // "a" and "b" at the start, "c" created, "a" deleted: "b" and "c" are left.
    EXPECT_EQ(store->rows(t).size(), 2u);
}

TEST(MgmtRelay, APurgeDropsTheStoredRowsOfItsRealm) {
    auto store = memoryStore();
    const std::uint32_t a = *store->table_id("a"), b = *store->table_id("b");
    // Two realms for each table, with 0x0102 in both, so that one purge can be seen to work across
    // tables and to spare the other realms.
    for (auto [t, realm] : {std::pair{a, 0x0102u}, {a, 0x0103u}, {b, 0x0102u}, {b, 0x0202u}}) {
        const Fields k = {text(0x100, std::to_string(realm))};
        ASSERT_TRUE(store->record(t, realm, RowOp::create, k, k));
    }
    withBroker(store, [&](BrokerContext& context) {
        auto purge = [](std::uint32_t realm, std::uint32_t version = SMF_VERSION) {
            Bytes p(72, 0);
            ose::store_be32(p.data() + 4, version);
            ose::store_be32(p.data() + 8, realm);
            ose::store_be32(p.data() + 12, 61);
            sendRaw(SMF_PURGE, p);
            auto g = receive();
            EXPECT_TRUE(g.has_value());
            if (!g) return ~0u;
            EXPECT_EQ(g->no, SMF_RSP);
            EXPECT_EQ(g->at(12), 61u);
            return g->at(32);
        };
        EXPECT_EQ(purge(0x0102), 33u) << "only a process that registered may purge";
        EXPECT_EQ(store->rows(a).size() + store->rows(b).size(), 4u);
        registerTable("a");
        EXPECT_EQ(purge(0x0102, 5), 35u);
        // Only "a" is registered, but the purge takes the 0x0102 rows of both tables, leaving
        // 0x0103 in "a" and 0x0202 in "b".
        EXPECT_EQ(purge(0x0102), 0u);
        EXPECT_EQ(store->rows(a).size(), 1u);
        EXPECT_EQ(store->rows(b).size(), 1u) << "the rows of other realms stay";
        // The high byte 0xFE matches any realm and the low byte selects sub-realm 2, so 0x0202
        // goes and 0x0103 stays.
        EXPECT_EQ(purge(0xFE02), 0u) << "sub-realm 2 of every realm";
        EXPECT_TRUE(store->rows(b).empty());
        EXPECT_EQ(store->rows(a).size(), 1u);
        sendRaw(SMF_PURGE, Bytes(40, 0));
        EXPECT_TRUE(receiveAll().empty());
        // The purge before registering, the one with version 5, and the one of 40 bytes, which is
        // too short to be answered.
        EXPECT_EQ(context.rejected().size(), 3u);
    });
}

// The texts start at byte 20, the name first, then the context; word 16 is the context's offset
// from there. For "eth0" that is 5, so the context begins at byte 25. The zero fill supplies both
// NULs.
void resolveName(const std::string& ctx, const std::string& name, std::uint32_t realm = 0) {
    const std::size_t size = ctx.size() + name.size() + 26;
    Bytes b(size, 0);
    ose::store_be32(b.data(), SMF_RESOLVE_NAME);
    ose::store_be32(b.data() + 4, SMF_VERSION);
    ose::store_be32(b.data() + 8, realm);
    ose::store_be32(b.data() + 16, static_cast<std::uint32_t>(name.size() + 1));
    std::copy(name.begin(), name.end(), b.begin() + 20);
    std::copy(ctx.begin(), ctx.end(), b.begin() + 21 + static_cast<std::ptrdiff_t>(name.size()));
    sendRaw(SMF_RESOLVE_NAME, b);
}
void resolveIndex(const std::string& ctx, std::uint32_t index) {
    Bytes b(ctx.size() + 21, 0);
    ose::store_be32(b.data() + 4, SMF_VERSION);
    ose::store_be32(b.data() + 12, index);
    std::copy(ctx.begin(), ctx.end(), b.begin() + 16);
    sendRaw(SMF_RESOLVE_INDEX, b);
}
struct Resolved {
    std::uint32_t result, index;
    std::string context, name;
    bool operator==(const Resolved&) const = default;
};
// A missing, foreign or short answer gives ~0u, which no case expects, before anything beyond the
// signal is read. The offsets in words 20 and 24 count from byte 28.
Resolved resolved() {
    auto g = receive();
    if (!g || g->no != SMF_RESOLVE_RESP || g->bytes.size() < 28) return {~0u, 0, "", ""};
    const char* area = reinterpret_cast<const char*>(g->bytes.data()) + 28;
    return {g->at(12), g->at(16), area + g->at(20), area + g->at(24)};
}

TEST(MgmtRelay, ResolvesNamesInItsOwnNameSpace) {
    auto store = memoryStore();
    withBroker(store, [&](BrokerContext& context) {
        // Run in order on one store, since the indexes build on each other: a new name gets the
        // next index in its context, a known one keeps its own, and "vlans" counts from 1 again.
        // Index 9 was never given out, and an empty name is refused.
        const std::vector<std::pair<std::function<void()>, Resolved>> cases = {
            {[] { resolveName("ifaces", "eth0"); }, {0, 1, "ifaces", "eth0"}},
            {[] { resolveName("ifaces", "eth1"); }, {0, 2, "ifaces", "eth1"}},
            {[] { resolveName("ifaces", "eth0"); }, {0, 1, "ifaces", "eth0"}},
            {[] { resolveName("vlans", "eth1"); }, {0, 1, "vlans", "eth1"}},
            {[] { resolveIndex("ifaces", 2); }, {0, 2, "ifaces", "eth1"}},
            {[] { resolveIndex("ifaces", 9); }, {37, 9, "ifaces", ""}},
            {[] { resolveName("ifaces", ""); }, {36, 0xFFFFFFFF, "ifaces", ""}},
        };
        for (const auto& [ask, want] : cases) {
            ask();
            EXPECT_EQ(resolved(), want) << want.context << " " << want.name;
        }
        // Texts that run off the signal are not answered.
        Bytes bad(24, 'x');
        ose::store_be32(bad.data() + 12, 0);
        // Both offsets point into the signal, but its last four bytes are all 'x', so neither text
        // has an end.
        ose::store_be32(bad.data() + 16, 1);
        sendRaw(SMF_RESOLVE_NAME, bad);
        sendRaw(SMF_RESOLVE_INDEX, Bytes(12, 0));
        EXPECT_TRUE(receiveAll().empty());
        EXPECT_EQ(context.rejected().size(), 2u);
    });
    EXPECT_EQ(store->resolve_name(0, "ifaces", "eth1"), 2u) << "kept in the database";
}

}  // namespace
}  // namespace broker
