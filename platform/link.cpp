// Links between the kernels of a board: a process on another kernel is seen
// locally through a phantom process (type 0x200) that has no thread of its
// own. Signals sent to a phantom are copied to the other kernel (see
// `deliver`); attaching to a phantom fires when the process it stands for ends.
#include "platform/internal.h"

namespace ose::detail {

Proc* phantom_for(Kernel& local, Proc* remote) {
    if (remote->kernel == &local) return remote;
    Board::Impl& b = local.board().impl();
    auto it = b.phantoms.find({&local, remote->pid});
    if (it != b.phantoms.end()) {
        if (Proc* p = live_proc(b, it->second)) return p;
    }
    std::string name = remote->kernel->system_name() + "_" +
                       std::to_string(remote->kernel->slot()) + "/" + remote->name;
    Proc* p = create_proc(local, name, OS_PHANTOM, 0, 0, 0, {}, nullptr);
    p->remote = remote->pid;
    p->stopped = false;
    p->runnable = false;
    b.phantoms[{&local, remote->pid}] = p->pid;
    return p;
}

}  // namespace ose::detail
