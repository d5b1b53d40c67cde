// Load-module paths from outside: whatever the text, a resolved path names a
// known volume and keeps no ".", ".." or empty component, so joining it to
// the volume's directory cannot leave that directory.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/internal.h"

namespace {

std::vector<ose::detail::Volume> make_volumes() {
    std::vector<ose::detail::Volume> v(3);
    v[0].prefix = "/ftl0";
    v[1].prefix = "/ram";
    v[2].prefix = "/ftl";
    return v;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<ose::detail::Volume> volumes = make_volumes();
    // First byte picks the current directory; the rest is the path.
    static const char* const cwds[] = {"/", "/ftl0", "/ftl0/dist", "/ram/a/b"};
    if (size == 0) return 0;
    std::string cwd = cwds[data[0] % 4];
    std::string path(reinterpret_cast<const char*>(data) + 1, size - 1);
    path = path.c_str();  // a C string ends at its first NUL
    std::size_t index = 99;
    std::string rel;
    if (!ose::detail::lexical_path(volumes, cwd, path.c_str(), index, rel)) {
        check(errno == ENOENT || errno == EACCES || errno == ENAMETOOLONG);
        return 0;
    }
    check(index < volumes.size());
    check(rel.empty() || rel[0] == '/');
    for (std::size_t pos = 0; pos < rel.size();) {
        std::size_t next = rel.find('/', pos + 1);
        if (next == std::string::npos) next = rel.size();
        std::string c = rel.substr(pos + 1, next - pos - 1);
        check(!c.empty() && c != "." && c != "..");
        pos = next;
    }
    // Resolving the result again gives the same place.
    std::string again;
    std::size_t index2 = 99;
    check(ose::detail::lexical_path(volumes, "/", (volumes[index].prefix + rel).c_str(), index2,
                                    again));
    check(index2 == index && again == rel);
    return 0;
}
