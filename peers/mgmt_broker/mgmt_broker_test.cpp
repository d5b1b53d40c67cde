// The broker driven by a test process that speaks the library's side of the
// management signals by hand.
#include "peers/mgmt_broker/mgmt_broker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "peers/mgmt_broker/broker_testing.h"
#include "utils/src/messaging/ns_signals.h"

namespace broker {
namespace {

using namespace broker::testing;

TEST(MgmtBroker, AnnouncesItselfToTheNameServer) {
    withBroker(memoryStore(), [](BrokerContext&) {
        // The announced name joins the broker's name and the system name, here the "sys" that
        // withBroker gives the context.
        const std::string name = std::string(kBrokerName) + "-sys";
        ose::PROCESS ns = 0;
        ASSERT_TRUE(ose::hunt("ose_ns", 0, &ns, nullptr));
        ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(name.size() + 12),
                                      NS_SUBSCRIBE_SERVICE_PATH_REQUEST);
        // Everything behind the signal number is cleared first, because a new buffer's content is
        // undefined and the copy below leaves out the terminating NUL.
        std::memset(reinterpret_cast<char*>(sig) + 4, 0, name.size() + 8);
        std::memcpy(reinterpret_cast<char*>(sig) + NS_SUBSCRIBE_REQUEST_NAME, name.c_str(),
                    name.size());
        ose::send(&sig, ns);
        std::vector<Got> got = receiveAll();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].no, NS_SUBSCRIBE_SERVICE_ADDED_PATH);
        // The two words at offsets 8 and 12 are positions within a string area that begins at byte
        // 16, not offsets from the start of the signal.
        const char* area = reinterpret_cast<const char*>(got[1].bytes.data()) + 16;
        EXPECT_STREQ(area + got[1].at(8), kBrokerName) << "the path hunted";
        EXPECT_EQ(area + got[1].at(12), name);
    });
}

TEST(MgmtBroker, AssignsTableIdentifiersAndAnswersWithTheRequestsHeader) {
    withBroker(memoryStore(), [](BrokerContext& context) {
        // The braces fill Head in order: version, subRealm, reqId, tableId, tableVersion, flags.
        // Unusual values for subRealm and reqId show that the answer copies them and does not use
        // defaults.
        const Got a = registerTable("alpha", {SMF_VERSION, 0x0102, 77, 0, 3, SMF_FLAG_REGTYPE1});
        EXPECT_EQ(a.no, SMF_REG_RESP);
        EXPECT_EQ(a.at(4), SMF_VERSION);
        EXPECT_EQ(a.at(8), 0x0102u) << "subRealm";
        EXPECT_EQ(a.at(12), 77u) << "reqId";
        EXPECT_EQ(a.at(24), 1u) << "tableId";
        EXPECT_EQ(a.at(32), 0u) << "err";
        EXPECT_EQ(a.fields(), (Fields{{SMF_TAG_REGSTATUS, Bytes{0}}}));
        // The entry takes 12 bytes behind the header of 80: four for the tag, four for the length
        // and the single status byte padded to four.
        EXPECT_EQ(a.bytes.size(), 80u + 12u);

        EXPECT_EQ(registerTable("beta").at(24), 2u);
        // An identifier belongs to the table name, not to the registration. "alpha" taken by key
        // gets 1 again, yet it counts as a registration of its own beside the one for every row.
        EXPECT_EQ(registerTable("alpha", {}, {text(0x100, "k")}).at(24), 1u);

        const auto regs = context.registrations();
        ASSERT_EQ(regs.size(), 3u);
        EXPECT_EQ(regs[0].table_name, "alpha");
        EXPECT_EQ(regs[0].owner, ose::current_process());
        EXPECT_EQ(regs[0].owner_name, "test");
        EXPECT_TRUE(regs[0].type1);
        EXPECT_EQ(regs[2].keys, (Fields{text(0x100, "k")}));

        // The same rows registered again stay one registration.
        registerTable("beta");
        EXPECT_EQ(context.registrations().size(), 3u);
        // Table 1 with key "k" matches the third registration and removes it, while the one for
        // all rows of "alpha" stays. Key "other" matches nothing, so it changes no registration
        // and only adds a reason to the rejected list.
        sendSmf(SMF_DEREGISTER, {SMF_VERSION, 0, 9, 1, 1, 0}, {text(0x100, "k")});
        sendSmf(SMF_DEREGISTER, {SMF_VERSION, 0, 9, 1, 1, 0}, {text(0x100, "other")});
        EXPECT_TRUE(receiveAll().empty()) << "deregistrations are not answered";
        EXPECT_EQ(context.registrations().size(), 2u);
        EXPECT_EQ(context.rejected().size(), 1u) << "the unknown deregistration";
    });
}

TEST(MgmtBroker, RefusesWhenToldAndSendsTheStatusByteItIsGiven) {
    withBroker(memoryStore(), [](BrokerContext& context) {
        // The count goes down only for registrations of "alpha". The loop uses up both refusals,
        // so the later attempt for "alpha" succeeds.
        context.refuse_registrations("alpha", 45, 2);
        for (int i = 0; i < 2; ++i) {
            const Got refused = registerTable("alpha");
            EXPECT_EQ(refused.at(32), 45u);
            EXPECT_EQ(refused.at(24), 0u);
        }
        EXPECT_EQ(registerTable("beta").at(32), 0u) << "another table is not refused";
        EXPECT_EQ(registerTable("alpha").at(32), 0u) << "the refusals are used up";
        // A refused registration leaves no trace, so only the accepted "beta" and "alpha" are
        // held.
        EXPECT_EQ(context.registrations().size(), 2u);

        context.set_status_byte(7);
        EXPECT_EQ(registerTable("gamma").fields(), (Fields{{SMF_TAG_REGSTATUS, Bytes{7}}}));
        // Without a status byte the answer carries no TLV data at all: its length word is 0 and
        // the signal is the bare header of 80 bytes.
        context.set_status_byte(std::nullopt);
        const Got bare = registerTable("gamma");
        EXPECT_EQ(bare.at(72), 0u);
        EXPECT_EQ(bare.bytes.size(), 80u);
    });
}

TEST(MgmtBroker, MalformedSignalsAreRefusedAndChangeNothing) {
    withBroker(memoryStore(), [](BrokerContext& context) {
        // The request number 5 is what the answered cases look for, to show that even an error
        // answer can be matched to its request.
        auto image = [](std::uint32_t version, const Fields& tlv) {
            smf_Signal_t h{};
            h.version = version;
            h.reqId = 5;
            return smf_image(SMF_REGISTER, h, encode_fields(tlv));
        };
        // The image is built well formed and then spoiled in place, so the changed length is the
        // only thing wrong with it.
        Bytes longTlv = image(SMF_VERSION, {text(1, "t")});
        ose::store_be32(longTlv.data() + 72, 400);  // more TLV than the signal holds
        Bytes cutEntry = image(SMF_VERSION, {text(1, "t")});
        ose::store_be32(cutEntry.data() + SMF_HDR_SIZE + 4, 200);  // entry runs past tlvLen
        // `answered` separates two kinds of refusal. A signal too short for its header or for its
        // stated TLV length gets no answer; one with a usable frame but bad content gets err 35.
        struct Case {
            const char* what;
            Bytes bytes;
            bool answered;  // with err 35
        };
        const std::vector<Case> cases = {
            {"shorter than the header", Bytes(40, 0), false},
            {"tlvLen beyond the signal", longTlv, false},
            {"wrong version", image(5, {text(1, "t")}), true},
            {"no table name", image(SMF_VERSION, {text(0x100, "k")}), true},
            {"table name without NUL", image(SMF_VERSION, {{1, Bytes{'t', 'b'}}}), true},
            {"empty table name", image(SMF_VERSION, {text(1, "")}), true},
            {"entry past the data", cutEntry, true},
            {"key twice", image(SMF_VERSION, {text(1, "t"), word(0x100, 1), word(0x100, 2)}), true},
        };
        for (const Case& c : cases) {
            sendRaw(SMF_REGISTER, c.bytes);
            const std::vector<Got> got = receiveAll();
            if (c.answered) {
                ASSERT_EQ(got.size(), 1u) << c.what;
                EXPECT_EQ(got[0].no, SMF_REG_RESP) << c.what;
                EXPECT_EQ(got[0].at(32), 35u) << c.what;
                EXPECT_EQ(got[0].at(12), 5u) << c.what;
            } else {
                EXPECT_TRUE(got.empty()) << c.what;
            }
        }
        // Each case, answered or not, leaves exactly one reason in the list, so the counts must
        // agree.
        EXPECT_EQ(context.rejected().size(), cases.size());
        EXPECT_TRUE(context.registrations().empty());
        // Other signals, short or unknown, are dropped.
        sendRaw(SMF_REPLAY, Bytes(20, 0));
        sendRaw(SMF_DEREGISTER, Bytes(8, 0));
        // Four bytes are just the signal number, the smallest signal sendRaw can build.
        sendRaw(0x1234, Bytes(4, 0));
        EXPECT_TRUE(receiveAll().empty());
        EXPECT_EQ(context.rejected().size(), cases.size() + 3);
        EXPECT_EQ(registerTable("t").at(24), 1u) << "the broker still serves";
    });
}

// Stores rows of table "t" as management would have left them.
void storeRows(BrokerStore& store) {
    // Asking for the identifier assigns it. In a new store "t" becomes 1, and the tests count on
    // the later registration returning the same number.
    const std::uint32_t t = *store.table_id("t");
    // ASSERT_TRUE returns from this lambda only, so a row that fails to store marks the test as
    // failed but the remaining rows are still tried.
    auto rec = [&](std::uint32_t realm, RowOp op, const std::string& k, Fields rest) {
        // The key fields are passed twice: alone, to identify the row, and again at the front of
        // the full field list that a replay sends.
        Fields keys = {text(0x100, k)};
        Fields all = keys;
        all.insert(all.end(), rest.begin(), rest.end());
        ASSERT_TRUE(store.record(t, realm, op, keys, all));
    };
    rec(0x0100, RowOp::create, "one", {word(0x101, 1), text(0x102, "first")});
    rec(0x0100, RowOp::modify, "two", {word(0x101, 2)});
    rec(0x0100, RowOp::remove, "three", {});
    // This row must stay out of replays for 0x0100; it appears only when its own realm or every
    // realm is asked for.
    rec(0x0200, RowOp::create, "other realm", {word(0x101, 4)});
    // Removing and then creating the same key keeps both steps, so the library first drops its own
    // row and then gets the stored one. Realm 0x0100 thus replays five rows, six signals with the
    // closing one.
    rec(0x0100, RowOp::remove, "four", {});
    rec(0x0100, RowOp::create, "four", {word(0x101, 5)});
}

// The defaulted comparison covers all four members, so a whole replay can be checked, order
// included, by comparing two vectors.
struct Replayed {
    ose::SIGSELECT no;
    std::uint32_t subRealm;
    std::uint16_t flags;
    Fields fields;
    bool operator==(const Replayed&) const = default;
};

// Sends one replay request and lists what comes back in order of arrival. The version and table
// identifier in `h` are overwritten, so callers may put 0 there.
std::vector<Replayed> replay(std::uint32_t table, Head h, const Fields& keys,
                             std::uint32_t* doneTable = nullptr) {
    h.version = SMF_REPLAY_VERSION;
    h.tableId = table;
    sendSmf(SMF_REPLAY, h, keys);
    std::vector<Replayed> out;
    for (const Got& g : receiveAll()) {
        if (g.no == SMF_REPLAY_DONE) {
            EXPECT_EQ(g.at(4), SMF_VERSION);
            EXPECT_EQ(g.at(12), h.reqId);
            if (doneTable != nullptr) *doneTable = g.at(24);
            // The closing signal is entered with zeros, so that one constant can stand for it in
            // every expected list; its table identifier goes out through `doneTable` instead.
            out.push_back({g.no, 0, 0, {}});
            continue;
        }
        EXPECT_EQ(g.at(4), SMF_VERSION);
        EXPECT_EQ(g.at(24), table);
        EXPECT_EQ(g.at(28), h.tableVersion);
        out.push_back({g.no, g.at(8), g.flags(), g.fields()});
    }
    return out;
}

TEST(MgmtBroker, ReplaySendsTheStoredRowsAsRequestsThatWantNoAnswer) {
    auto store = memoryStore();
    storeRows(*store);
    withBroker(store, [](BrokerContext&) {
        const std::uint32_t t = registerTable("t").at(24);
        ASSERT_EQ(t, 1u) << "the identifier the database holds";
        const std::uint16_t f = SMF_FLAG_NORESPONSE | SMF_FLAG_REPLAY;
        const Replayed done{SMF_REPLAY_DONE, 0, 0, {}};
        std::uint32_t doneTable = 0;
        EXPECT_EQ(
            replay(t, {0, 0x0100, 41, 0, 1, 0}, {}, &doneTable),
            (std::vector<Replayed>{
                {SMF_CREATE, 0x0100, f, {text(0x100, "one"), word(0x101, 1), text(0x102, "first")}},
                {SMF_MODIFY, 0x0100, f, {text(0x100, "two"), word(0x101, 2)}},
                {SMF_DELETE, 0x0100, f, {text(0x100, "three")}},
                {SMF_DELETE, 0x0100, f, {text(0x100, "four")}},
                {SMF_CREATE, 0x0100, f, {text(0x100, "four"), word(0x101, 5)}},
                done}));
        EXPECT_EQ(doneTable, t);
        // Only the row whose key was named comes back, and the registration type flag of the
        // request is repeated in the flags of the row.
        EXPECT_EQ(
            replay(t, {0, 0x0100, 42, 0, 1, SMF_FLAG_REGTYPE1}, {text(0x100, "two")}),
            (std::vector<Replayed>{
                {SMF_MODIFY, 0x0100, f | SMF_FLAG_REGTYPE1, {text(0x100, "two"), word(0x101, 2)}},
                done}))
            << "key selection and registration type";
        // The row was stored under 0x0200, so finding it with 0xFE01 shows that this value is not
        // compared literally.
        EXPECT_EQ(replay(t, {0, 0xFE01, 43, 0, 1, 0}, {text(0x100, "other realm")}),
                  (std::vector<Replayed>{
                      {SMF_CREATE, 0x0200, f, {text(0x100, "other realm"), word(0x101, 4)}}, done}))
            << "every realm and sub-realm";
        // No row was stored under 0x0300, and the closing signal still comes, so a library never
        // waits in vain.
        EXPECT_EQ(replay(t, {0, 0x0300, 44, 0, 1, 0}, {}), (std::vector<Replayed>{done}));
        EXPECT_EQ(replay(99, {0, 0x0100, 45, 0, 1, 0}, {}), (std::vector<Replayed>{done}))
            << "a table the sender did not register: no rows, still done";
    });
}

TEST(MgmtBroker, RowsLargerThanAPoolSignalTravelInFragments) {
    auto store = memoryStore();
    const std::uint32_t t = *store->table_id("big");
    Fields keys = {text(0x100, "k")};
    Fields all = keys;
    Bytes blob(20000);
    // The pattern repeats every 256 bytes, and 8172 is no multiple of 256, so pieces put together
    // in the wrong order would not compare equal.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = std::uint8_t(i * 7);
    all.push_back({0x101, blob});
    ASSERT_TRUE(store->record(t, 0, RowOp::create, keys, all));
    withBroker(store, [&](BrokerContext&) {
        registerTable("big");
        // The request is sent directly because the replay helper parses each signal as a complete
        // one, which a fragment is not.
        sendSmf(SMF_REPLAY, {SMF_REPLAY_VERSION, 0, 1, t, 1, 0}, {});
        const std::vector<Got> got = receiveAll();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().no, SMF_REPLAY_DONE);
        std::size_t pieces = 0;
        Bytes whole = reassemble(got, pieces);
        // The whole is 80 bytes of header, 12 for the key entry and 20008 for the blob, 20100 in
        // all. After 8192 and 8172 bytes, 3736 are left for the third piece.
        EXPECT_EQ(pieces, 3u) << "8192 bytes, then 8172, then the rest";
        ASSERT_GE(whole.size(), SMF_HDR_SIZE);
        const Bytes tlv = encode_fields(all);
        EXPECT_EQ(whole.size(), 80u + tlv.size());
        EXPECT_EQ(ose::load_be32(whole.data() + 72), tlv.size());
        EXPECT_TRUE(std::equal(tlv.begin(), tlv.end(), whole.begin() + SMF_HDR_SIZE));
        EXPECT_EQ(ose::load_be32(whole.data()), SMF_CREATE);
    });
}

TEST(MgmtBroker, ALibraryThatEndsLosesItsRegistrations) {
    withBroker(memoryStore(), [](BrokerContext& context) {
        // The process body captures nothing, so the answer has to pass through a static variable.
        static std::uint32_t answer;
        const ose::PROCESS lib = ose::create_process_fn(
            "lib",
            [] {
                Fields tlv = {text(SMF_TAG_TABLENAME, "libtable")};
                sendSmf(SMF_REGISTER, {}, tlv);
                answer = receive(1000).value_or(Got{}).no;
                // The first element is the number of signals selected. Nobody here sends 0x7777,
                // so the process stays alive, holding its registration, until it is killed.
                static const ose::SIGSELECT none[] = {1, 0x7777};
                ose::receive(none);
            },
            20);
        ose::start(lib);
        // The delay lets the library register and receive its answer before the test reads either
        // result.
        ose::delay(10);
        EXPECT_EQ(answer, SMF_REG_RESP);
        ASSERT_EQ(context.registrations().size(), 1u);
        EXPECT_EQ(context.registrations()[0].owner_name, "lib");
        ose::kill_proc(lib);
        // The broker learns of the end by a signal, so it needs time to run before its
        // registrations are checked.
        ose::delay(10);
        EXPECT_TRUE(context.registrations().empty());
    });
}

TEST(MgmtBroker, RestartsWhileTheBoardRunsKeepingItsRows) {
    auto store = memoryStore();
    storeRows(*store);
    withBroker(store, [](BrokerContext& context) {
        // "beta" gets 2 because storeRows has already taken 1 for "t".
        EXPECT_EQ(registerTable("beta").at(24), 2u);
        const ose::PROCESS old = broker();
        // The attached signal comes back when the old broker ends, which proves that it really
        // went away and was not merely joined by a second one.
        ose::SIGNAL* watch = ose::alloc(4, SMF_ATTACH_SIG);
        ose::attach(&watch, old);

        // This pointer has a deleter that does nothing, because withBroker owns the context and
        // keeps it until the run is over. An ordinary shared_ptr made from the address would
        // delete it a second time.
        auto shared = std::shared_ptr<BrokerContext>(&context, [](BrokerContext*) {});
        const ose::PROCESS fresh = restart_mgmt_broker(old, shared);
        EXPECT_NE(fresh, old);
        const auto ended = receive();
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(ended->no, SMF_ATTACH_SIG);
        EXPECT_EQ(broker(), fresh);
        EXPECT_TRUE(context.registrations().empty()) << "the new broker knows no library yet";

        // The registrations are gone but the identifiers come from the database, so both tables
        // get their old numbers although they register in another order.
        EXPECT_EQ(registerTable("t").at(24), 1u);
        EXPECT_EQ(registerTable("beta").at(24), 2u);
        EXPECT_EQ(replay(1, {0, 0x0100, 1, 0, 1, 0}, {}).size(), 6u);
    });
}

TEST(MgmtBroker, ReplaysRowsAnEarlierHostProcessStored) {
    // Declared before the store, so that the store is released before the directory holding its
    // file is removed.
    TempDir dir;
    auto store = storeFromAnotherProcess(dir.file("m.db"), storeRows);
    ASSERT_NE(store, nullptr);
    withBroker(store, [](BrokerContext&) {
        EXPECT_EQ(registerTable("t").at(24), 1u);
        const auto rows = replay(1, {0, 0x0100, 1, 0, 1, 0}, {});
        ASSERT_EQ(rows.size(), 6u);
        EXPECT_EQ(rows[0].fields,
                  (Fields{text(0x100, "one"), word(0x101, 1), text(0x102, "first")}));
    });
}

}  // namespace
}  // namespace broker
