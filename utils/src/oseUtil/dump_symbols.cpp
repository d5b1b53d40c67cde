// Function names for code addresses of this program, for stacks a person
// reads. With libdw the names come from the program's and its libraries'
// symbol and line tables; without it from the dynamic symbols the loader
// knows, which name fewer functions.
#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "utils/src/oseUtil/dump_text.h"
#include "utils/src/oseUtil/dumps.h"

#if MODPAK_WITH_LIBDW
#include <elfutils/libdwfl.h>
#endif

namespace {

std::mutex symbol_mutex;

// `name` demangled when it is a C++ name; the caller frees *owned.
const char* readable(const char* name, char** owned) {
    *owned = nullptr;
    if (name == nullptr) return nullptr;
    int status = 0;
    *owned = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    return status == 0 && *owned != nullptr ? *owned : name;
}

#if MODPAK_WITH_LIBDW
Dwfl* session() {
    static Dwfl* dwfl = [] {
        static const Dwfl_Callbacks callbacks = {
            .find_elf = dwfl_linux_proc_find_elf,
            .find_debuginfo = dwfl_standard_find_debuginfo,
            .section_address = nullptr,
            .debuginfo_path = nullptr,
        };
        Dwfl* d = dwfl_begin(&callbacks);
        if (d == nullptr) return d;
        if (dwfl_linux_proc_report(d, getpid()) != 0 || dwfl_report_end(d, nullptr, nullptr) != 0) {
            dwfl_end(d);
            return static_cast<Dwfl*>(nullptr);
        }
        return d;
    }();
    return dwfl;
}
#endif

}  // namespace

std::size_t codeAddressName(PpcWord address, char* buf, std::size_t size) {
    std::lock_guard<std::mutex> lock(symbol_mutex);
    DumpText t(buf, size);
    char* owned = nullptr;
#if MODPAK_WITH_LIBDW
    if (Dwfl* d = session()) {
        Dwfl_Module* module = dwfl_addrmodule(d, address);
        GElf_Off offset = 0;
        GElf_Sym sym;
        const char* raw = module == nullptr ? nullptr
                                            : dwfl_module_addrinfo(module, address, &offset, &sym,
                                                                   nullptr, nullptr, nullptr);
        if (const char* name = readable(raw, &owned)) {
            t.add("%s+0x%lx", name, static_cast<unsigned long>(offset));
            std::free(owned);
            // A return address follows its call: the call's line is one byte back.
            int line = 0;
            Dwfl_Line* src = dwfl_module_getsrc(module, address - 1);
            const char* file = src == nullptr
                                   ? nullptr
                                   : dwfl_lineinfo(src, nullptr, &line, nullptr, nullptr, nullptr);
            if (file != nullptr) t.add(" (%s:%d)", file, line);
            return t.room();
        }
    }
#endif
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_sname != nullptr) {
        const char* name = readable(info.dli_sname, &owned);
        t.add("%s+0x%lx", name,
              static_cast<unsigned long>(address - reinterpret_cast<PpcWord>(info.dli_saddr)));
        std::free(owned);
    } else if (info.dli_fname != nullptr) {
        t.add("?? (%s)", info.dli_fname);
    } else {
        t.add("??");
    }
    return t.room();
}

std::size_t dumpCallers(char* buf, std::size_t size, const PpcWord* words, std::size_t count) {
    DumpText t(buf, size);
    for (std::size_t i = 0; i < count && words[i] != 0; ++i) {
        char name[512];
        codeAddressName(words[i], name, sizeof name);
        t.add("0x%08lx %s\n", word_arg(words[i]), name);
    }
    return t.room();
}
