// Arbitrary bytes as a signal that reaches the broker, taken apart every way
// the broker takes one apart, and as words a person types for a row. A
// sanitizer catches any read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "peers/mgmt_broker/broker_signals.h"
#include "peers/mgmt_broker/row_text.h"

namespace {

const broker::TableDescription kEveryKind = {"t",
                                             {{0x100, "a", broker::ValueKind::text, true},
                                              {0x101, "b", broker::ValueKind::uint_list},
                                              {0x102, "c", broker::ValueKind::int_list},
                                              {0x103, "d", broker::ValueKind::text_list},
                                              {0x104, "e", broker::ValueKind::named_index},
                                              {0x105, "f", broker::ValueKind::mac},
                                              {0x106, "g", broker::ValueKind::real},
                                              {0x107, "h", broker::ValueKind::uint64},
                                              {0x108, "i", broker::ValueKind::boolean},
                                              {0x109, "j", broker::ValueKind::words},
                                              {0x10a, "k", broker::ValueKind::bytes},
                                              {0x10b, "l", broker::ValueKind::int32},
                                              {0x10c, "m", broker::ValueKind::uint32}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Copied, so that the sanitizer fences exactly these bytes.
    std::vector<std::uint8_t> sig(data, data + size);
    if (const auto v = broker::smf_view(sig.data(), sig.size())) {
        if (const auto fields = broker::parse_fields(v->tlv, v->tlv_len)) {
            for (const broker::TlvField& f : *fields) broker::content_text(f.content);
            if (const auto keys = broker::table_fields(*fields)) {
                const std::size_t half = keys->size() / 2;
                const broker::Fields a(keys->begin(), keys->begin() + half);
                const broker::Fields b(keys->begin() + half, keys->end());
                broker::keys_match(a, b);
                broker::less_keys(a, b);
                broker::merge_fields(a, b);
                // Every field read as every kind.
                for (const broker::FieldDescription& desc : kEveryKind.fields) {
                    broker::TableDescription one{"t", {desc}};
                    broker::Fields retagged = *keys;
                    for (broker::TlvField& f : retagged) f.tag = desc.tag;
                    broker::format_row(one, retagged);
                }
            }
            broker::format_row(kEveryKind, *fields);
        }
    }
    // The same bytes as words typed at the prompt.
    std::vector<std::string> words;
    std::string word;
    for (std::uint8_t c : sig) {
        if (c == ' ') {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(c);
        }
    }
    words.push_back(word);
    broker::Fields keys, values;
    std::string error;
    broker::parse_assignments(kEveryKind, words, keys, values, error);
    return 0;
}
