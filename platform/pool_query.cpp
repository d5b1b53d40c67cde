/*
 * Resolves a process or block identity to the pool it allocates from, trying live processes first
 * and blocks that are not dead second.
 */
#include "platform/pool_query.h"

#include "platform/internal.h"

namespace ose {

using namespace detail;

OSPOOLID get_pid_poolid(PROCESS pid) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (pid == 0) return block_pool(b, me);
    if (Proc* p = live_proc(b, pid)) return block_pool(b, *p);
    if (Block* blk = find_block(b, pid); blk != nullptr && !blk->dead)
        return blk->pool != 0 ? blk->pool : blk->kernel->impl().system_pool;
    return 0;
}

}  // namespace ose
