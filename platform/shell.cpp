// Shell commands: registration, and running one command line as a process
// of its own with the registered attributes.
#include <memory>
#include <string>
#include <vector>

#include "platform/internal.h"

namespace ose {

using namespace detail;

namespace {

// Number of the signal that tells shell_run its command's process has ended.
constexpr SIGSELECT kCommandEnded = 0x5E11;

// Words separated by blanks; double quotes group a word.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::string cur;
    bool in_word = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            // A quote alone opens a word, so "" gives an empty argument, and quotes inside a word
            // join on: a"b c"d becomes ab cd. A quote left open takes the rest of the line, blanks
            // included.
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (in_word) words.push_back(cur);
            cur.clear();
            in_word = false;
        } else {
            cur += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(cur);
    return words;
}

}  // namespace

int shell_add_cmd_attrs(const char* name, const char* usage, const char* description,
                        ShellCommand* entry, std::uint32_t proc_type, OSPRIORITY priority,
                        OSADDRESS stack_size) {
    Proc& me = self();
    if (name == nullptr || *name == '\0' || entry == nullptr) return -1;
    Kernel::ShellEntry e{name,
                         usage != nullptr ? usage : "",
                         description != nullptr ? description : "",
                         entry,
                         proc_type,
                         priority,
                         stack_size,
                         me.bid};
    auto& shell = kernel_of(me).shell;
    for (auto& old : shell)
        if (old.name == e.name) {
            // The whole entry is replaced, block included, so the command moves to the block of
            // its latest registrant.
            old = e;
            return 0;
        }
    shell.push_back(e);
    return 0;
}

// Gives what the command returned, 0 for a blank line, -1 for an unknown command, and -2 when no
// process could be made, the command ended without returning, or the caller itself is being ended.
int shell_run(const std::string& line, std::FILE* in, std::FILE* out, std::FILE* err) {
    Proc& me = self();
    std::vector<std::string> words = split_words(line);
    if (words.empty()) return 0;
    const Kernel::ShellEntry* cmd = nullptr;
    for (auto& e : kernel_of(me).shell)
        if (e.name == words[0]) cmd = &e;
    if (cmd == nullptr) {
        std::fprintf(err != nullptr ? err : me.err, "%s: command not found\n", words[0].c_str());
        return -1;
    }
    // cmd points into the shell table, which a running command may grow and so move; what is
    // needed from it is taken before start.
    ShellCommand* entry = cmd->entry;
    auto type = cmd->proc_type == OS_BG_PROC ? OS_BG_PROC : OS_PRI_PROC;
    OSPRIORITY pri = cmd->priority;
    // The registering block, while it lives; else the shell's own.
    Block* home = find_block(board_of(me), cmd->block);
    PROCESS block = home != nullptr && !home->dead ? cmd->block : 0;
    PROCESS pid = create_process_fn(
        words[0],
        [entry, words] {
            // The strings live in the command's own frame and are writable; argv ends in a null
            // pointer, as for main.
            std::vector<std::string> storage = words;
            std::vector<char*> argv;
            for (auto& w : storage) argv.push_back(w.data());
            argv.push_back(nullptr);
            int rc = entry(static_cast<int>(storage.size()), argv.data());
            Proc& p = self();
            // Reached only if entry returns, so a killed command leaves no exit code.
            p.exit_code = rc;
            p.has_exit_code = true;
        },
        pri, block, type, cmd->stack_size);
    if (pid == 0) return -2;
    Proc* p = find_proc(board_of(me), pid);
    // The process waits for start, so its streams and directory are in place before the command
    // runs.
    p->in = in != nullptr ? in : me.in;
    p->out = out != nullptr ? out : me.out;
    p->err = err != nullptr ? err : me.err;
    p->cwd = me.cwd;
    SIGNAL* ended = alloc(4, kCommandEnded);
    OSATTREF ref = attach(&ended, pid);
    start(pid);
    // An untimed wait: a command that waits for ever leaves the board with
    // nothing to do, which the virtual clock reports as a deadlock.
    static const SIGSELECT sel[] = {1, kCommandEnded};
    for (;;) {
        SIGNAL* s = receive(sel);
        if (s == nullptr) {  // we are being ended ourselves
            detach(&ref);
            return -2;
        }
        // Another process's end can arrive under the same number, so the sender decides. It must
        // be read before free_buf, which clears s.
        bool ours = sender(&s) == pid;
        free_buf(&s);
        if (ours) break;
    }
    return me.kernel->exit_code(pid).value_or(-2);
}

int shell_run(Kernel& kernel, const std::string& line, std::FILE* in, std::FILE* out,
              std::FILE* err) {
    // Stays -3 if the board stops before the shell process finishes. That process may then outlive
    // this call, so the lambda shares these two values and holds its own copy of the line.
    auto rc = std::make_shared<int>(-3);
    auto finished = std::make_shared<bool>(false);
    kernel.spawn("shell", [=] {
        *rc = shell_run(line, in, out, err);
        *finished = true;
    });
    kernel.board().run_until([finished] { return *finished; });
    return *rc;
}

}  // namespace ose
