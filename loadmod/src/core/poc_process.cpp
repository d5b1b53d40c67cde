// Starting instances of a POC by name and by (subscriber, realm).
#include "loadmod/src/core/definitions.h"
#include "loadmod/src/core/process_control.h"
#include "loadmod/src/core/vude_events.h"

VUDE_Process* POC::add_process(bool restart, bool create_stopped, bool restarted, bool new_instance,
                               bool essential, std::uint8_t subscriber, std::uint8_t realm,
                               std::uint32_t cookie, std::uint32_t arg_len, const char* args) {
    const SrKey key{subscriber, realm};
    if (!new_instance) {
        auto it = processes.find(key);
        if (it != processes.end()) return it->second;
    }
    auto* p = new VUDE_Process(this, restart, essential, subscriber, realm, cookie, arg_len, args);
    if (p->state == VUDE_Process::failed) {
        delete p;
        return nullptr;
    }
    // A further instance of the same pair takes the entry.
    processes[key] = p;
    p->create_process(restarted);
    if (!create_stopped) p->start();
    return p;
}

void POC::remove_process(VUDE_Process* process) {
    // Only its own entry: a newer instance of the same pair, or a live one
    // that a failed further start would have joined, stays findable.
    auto it = processes.find({process->subscriber, process->realm});
    if (it != processes.end() && it->second == process) processes.erase(it);
}

ose::PROCESS vude_start_process(const char* poc_name, char* name_out, std::size_t name_size,
                                bool restart, bool create_stopped, bool restarted,
                                bool new_instance, bool essential, std::uint8_t subscriber,
                                std::uint8_t realm, std::uint32_t cookie, std::uint32_t* cookie_out,
                                std::uint32_t arg_len, const char* args) {
    POC* poc = vude_name_to_poc(poc_name);
    if (poc == nullptr) {
        vude_raise_text(VudeEvent::cannot_start_proc, poc_name);
        return 0;
    }
    VUDE_Process* p = poc->add_process(restart, create_stopped, restarted, new_instance, essential,
                                       subscriber, realm, cookie, arg_len, args);
    if (p != nullptr && p->pid != 0) {
        if (cookie_out != nullptr) *cookie_out = p->cookie;
        if (name_out != nullptr) {
            poc->makename(name_out, name_size, subscriber, realm, p->arglen, p->argtext);
        }
        return p->pid;
    }
    delete p;
    vude_raise_text(VudeEvent::cannot_start_proc, poc_name);
    return 0;
}
