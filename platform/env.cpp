// Environment variables of processes and blocks. Numeric values are kept as
// text ("0x..."), so a variable set one way reads back the other way too.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"

namespace ose::detail {

namespace {

// The variables of `id` (0: the caller); null for an unknown or dead identity.
Env* env_of(Proc& me, PROCESS id, Env** fallback) {
    Board::Impl& b = board_of(me);
    *fallback = nullptr;
    Proc* p = id == 0 ? &me : live_proc(b, id);
    if (p != nullptr) {
        if (Block* blk = find_block(b, p->bid)) *fallback = &blk->env;
        return &p->env;
    }
    if (Block* blk = find_block(b, id)) return &blk->env;
    return nullptr;
}

bool valid_name(const char* name) {
    if (name == nullptr) return false;
    std::size_t n = std::strlen(name);
    if (n == 0) return false;
    if (n > OSE_MAX_NAME) {
        kernel_error(OSE_ENAME_TOO_LONG);
        return false;
    }
    return true;
}

}  // namespace

std::string env_lookup(const Env& env, const std::string& name, bool* found) {
    auto it = env.find(name);
    *found = it != env.end();
    return *found ? it->second : std::string();
}

}  // namespace ose::detail

namespace ose {

using namespace detail;

// A process variable hides its block's variable of the same name; a
// process without one sees its block's.
char* get_env(PROCESS id, const char* name) {
    Proc& me = self();
    if (name == nullptr) return nullptr;
    Env* fallback = nullptr;
    Env* env = env_of(me, id, &fallback);
    if (env == nullptr) return nullptr;
    bool found = false;
    std::string v = env_lookup(*env, name, &found);
    if (!found && fallback != nullptr) v = env_lookup(*fallback, name, &found);
    if (!found) return nullptr;
    auto* out = static_cast<char*>(kernel_record(me, v.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, v.c_str(), v.size() + 1);
    return out;
}

OSBOOLEAN set_env(PROCESS id, const char* name, const char* value) {
    Proc& me = self();
    if (!valid_name(name)) return false;
    Env* fallback = nullptr;
    Env* env = env_of(me, id, &fallback);
    if (env == nullptr) return false;
    if (value == nullptr)
        env->erase(name);
    else
        (*env)[name] = value;
    ++board_of(me).env_changes;
    return true;
}

OSBOOLEAN get_envp(PROCESS id, const char* name, OSADDRESS* value) {
    Proc& me = self();
    if (name == nullptr) return false;
    Env* fallback = nullptr;
    Env* env = env_of(me, id, &fallback);
    if (env == nullptr) return false;
    bool found = false;
    std::string v = env_lookup(*env, name, &found);
    if (!found && fallback != nullptr) v = env_lookup(*fallback, name, &found);
    if (!found || v.empty()) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(v.c_str(), &end, 0);
    if (errno != 0 || end == v.c_str() || *end != '\0') return false;
    if (value != nullptr) *value = static_cast<OSADDRESS>(n);
    return true;
}

OSBOOLEAN set_envp(PROCESS id, const char* name, OSADDRESS value) {
    char text[2 + 2 * sizeof(OSADDRESS) + 1];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, value);
    return set_env(id, name, text);
}

void free_env(char** value) {
    free_buf(reinterpret_cast<SIGNAL**>(value));
}

const std::uint64_t* env_change_count() {
    return &board_of(self()).env_changes;
}

}  // namespace ose
