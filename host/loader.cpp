// The host loader.
#include "host/loader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "loadmod/src/core/supervisor.h"
#include "loadmod/src/memory/heap_service.h"
#include "modpak/lm_config.h"
#include "platform/efs.h"

namespace host {

namespace {

// First match wins. The pointer aims into `keys` and goes stale once the list changes; load_module
// looks its sizes up after overrides and omissions are done.
const std::string* find_key(const ConfigKeys& keys, const std::string& key) {
    for (const auto& [k, v] : keys) {
        if (k == key) return &v;
    }
    return nullptr;
}

// "a,b,c" of numbers (C notation) into count-then-sizes; false on junk.
bool size_list(const std::string& text, std::vector<ose::OSADDRESS>* out) {
    // Slot 0 is a placeholder until the count is known: "32,64" ends as {2, 32, 64}.
    out->assign(1, 0);
    std::size_t at = 0;
    // `<=` lets a trailing comma yield one more, empty item, which is refused below; so is empty
    // text.
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        char* stop = nullptr;
        const unsigned long v = std::strtoul(item.c_str(), &stop, 0);
        // Eight sizes at most: with the count in slot 0, a ninth item finds out->size() at 9 and
        // fails. Base 0 above also takes 0x20 for 32.
        if (item.empty() || *stop != '\0' || v == 0 || out->size() > 8) return false;
        out->push_back(v);
        at = end + 1;
    }
    (*out)[0] = out->size() - 1;
    return std::is_sorted(out->begin() + 1, out->end());
}

// Counterpart of split_argv: a word holding one of its separators is quoted, so that it comes back
// as one word.
std::string quote_if_needed(const std::string& word) {
    if (word.find_first_of(" \t\f\r\n") == std::string::npos) return word;
    return "\"" + word + "\"";
}

// strtoul stops at the first blank, so "1573012 name version size" gives 1573012. A missing key
// gives 0, which records_agree refuses.
std::uintptr_t link_number(const ConfigKeys& keys, const char* key) {
    const std::string* v = find_key(keys, key);
    return v != nullptr ? std::strtoul(v->c_str(), nullptr, 10) : 0;
}

// Both records must have moved by the same amount from link address to run address. With 1573332
// and 1573012, the anchor has to lie 320 bytes after the tool at run time.
bool records_agree(const ConfigKeys& keys) {
    const std::uintptr_t anchor = link_number(keys, "LMPOC_vude_relocation_anchor");
    const std::uintptr_t tool = link_number(keys, "LMPOC_modpak_main");
    const auto run_anchor = reinterpret_cast<std::uintptr_t>(&__vude_relocation_anchor__pocdef__);
    const auto run_tool = reinterpret_cast<std::uintptr_t>(&__modpak_main__pocdef__);
    return anchor != 0 && tool != 0 && run_anchor - anchor == run_tool - tool;
}

// aligned_alloc wants a multiple of the alignment, so 5000 bytes are rounded up to 8192, while
// `size` keeps the 5000. The destructor frees `base`, so share it by pointer, never by copy.
struct PoolMemory {
    explicit PoolMemory(std::size_t n)
        : size(n), base(std::aligned_alloc(4096, (n + 4095) & ~std::size_t{4095})) {}
    ~PoolMemory() { std::free(base); }
    std::size_t size;
    void* base;
};

// The pool's memory must outlive every board that used it, kernels keep
// pointers into it until they go.
std::vector<std::shared_ptr<PoolMemory>>& kept_pools() {
    static std::vector<std::shared_ptr<PoolMemory>> pools;
    return pools;
}

}  // namespace

bool load_module(ose::Kernel& kernel, const LoadOptions& o, std::string* error) {
    const LmConfigSection& section = o.section != nullptr ? *o.section : lm_config_section_ref;
    ConfigKeys keys;
    if (!parse_config_section(section, &keys, error)) return false;
    // Overrides go in before the checks, so a replaced pool or signal size is checked like the
    // section's own.
    for (const auto& over : o.overrides) {
        auto it = std::find_if(keys.begin(), keys.end(),
                               [&](auto& kv) { return kv.first == over.first; });
        if (it != keys.end()) {
            it->second = over.second;
        } else {
            keys.push_back(over);
        }
    }
    // Omissions come after overrides: a key in both lists ends up left out.
    std::erase_if(keys, [&](auto& kv) {
        return std::find(o.omit.begin(), o.omit.end(), kv.first) != o.omit.end();
    });

    // The records must sit as far apart as their link-time numbers say, or
    // relocating by the anchor would aim at the wrong record.
    if (o.section == nullptr && !records_agree(keys)) {
        *error = "process definition records do not match their LMPOC_ numbers";
        return false;
    }

    std::vector<ose::OSADDRESS> sig_sizes, stack_sizes;
    const std::string* pool_text = find_key(keys, "OSE_LM_POOL_SIZE");
    const std::string* sig_text = find_key(keys, "OSE_LM_SIGNAL_SIZES");
    const std::string* stack_text = find_key(keys, "OSE_LM_STACK_SIZES");
    char* stop = nullptr;
    const unsigned long pool_size =
        pool_text != nullptr ? std::strtoul(pool_text->c_str(), &stop, 0) : 0;
    // The range is 4096 bytes to 64 MiB. Empty text converts to 0 and falls below it; the null
    // test comes first because `stop` is then still null.
    if (pool_text == nullptr || *stop != '\0' || pool_size < 4096 || pool_size > (64ul << 20)) {
        *error = "configuration has no usable OSE_LM_POOL_SIZE";
        return false;
    }
    if (sig_text == nullptr || !size_list(*sig_text, &sig_sizes)) {
        *error = "configuration has no usable OSE_LM_SIGNAL_SIZES";
        return false;
    }
    // Stack sizes only matter for the pool here; without them the pool has none.
    if (stack_text == nullptr || !size_list(*stack_text, &stack_sizes)) stack_sizes.assign(1, 0);

    // One string, because the block carries it as ARGV: the argument `two words` becomes modpak
    // "two words" and is split again in the supervisor.
    std::string argv = "modpak";
    for (const auto& a : o.args) argv += " " + quote_if_needed(a);
    const std::string system_name =
        !o.system_name.empty() ? o.system_name
                               : kernel.system_name() + "_" + std::to_string(kernel.slot());
    auto memory = std::make_shared<PoolMemory>(pool_size);
    if (memory->base == nullptr) {
        *error = "no host memory for the load module's pool";
        return false;
    }
    kept_pools().push_back(memory);
    // The process body can run after this function has returned and `o` is gone, so it captures
    // copies.
    const LoadOptions opts = o;
    kernel.spawn(
        "main",
        [keys, argv, system_name, memory, sig_sizes, stack_sizes, opts] {
            const ose::PROCESS own_block = ose::get_bid(ose::current_process());
            ose::set_env(own_block, "SystemName", system_name.c_str());
            ose::set_env(own_block, "ROOT", opts.root.c_str());
            ose::set_env(own_block, "VERSION", opts.version.c_str());

            const ose::PROCESS lm_block = ose::create_block("modpak", 0, false, 0, false);
            // Environment and pool are in place before the supervisor starts, which reads ARGV
            // from this block.
            for (const auto& [k, v] : keys) ose::set_env(lm_block, k.c_str(), v.c_str());
            ose::set_env(lm_block, "ARGV", argv.c_str());
            ose::create_pool(lm_block, memory->base, memory->size, sig_sizes.data(),
                             stack_sizes.data());
            const ose::PROCESS sup = ose::create_process_fn(
                kSupervisorName,
                [lm_block] {
                    init_system_zep_heap();
                    char* text = ose::get_env(lm_block, "ARGV");
                    std::vector<std::string> words = split_argv(text);
                    if (text != nullptr) ose::free_env(&text);
                    std::vector<char*> v;
                    // The pointers aim into `words`, which must stay alive and unchanged while
                    // lm::main runs.
                    for (auto& w : words) v.push_back(w.data());
                    v.push_back(nullptr);
                    lm::main(static_cast<int>(words.size()), v.data());
                },
                20, lm_block);
            ose::efs_clone(sup);
            ose::start(sup);
            static const ose::SIGSELECT any[] = {0};
            // `main` never ends. A selection list of 0 takes any signal, and each one received is
            // freed so that none pile up.
            for (;;) {
                ose::SIGNAL* sig = ose::receive(any);
                ose::free_buf(&sig);
            }
        },
        10);
    return true;
}

}  // namespace host
