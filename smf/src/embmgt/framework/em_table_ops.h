// The operation slots a generated base table leaves to its final class: each
// operation its properties name (get 0x10, next 0x20, create 0x02, modify
// 0x04, delete 0x08) becomes pure, the others keep em_Table's defaults.
#pragma once

#include <cstdint>

#include "smf/src/embmgt/framework/em_table.h"

namespace em_ops_detail {

// One slot per operation: Pure makes its implementation pure, else the base's
// default stands. Only the operation's name differs from slot to slot.
#define EM_OPS_SLOT(Slot, imp)       \
    template <class Base, bool Pure> \
    struct Slot : Base {             \
        using Base::Base;            \
    };                               \
    template <class Base>            \
    struct Slot<Base, true> : Base { \
        using Base::Base;            \
        smf_err imp() override = 0;  \
    };

EM_OPS_SLOT(GetSlot, get_imp)
EM_OPS_SLOT(NextSlot, next_imp)
EM_OPS_SLOT(CreateSlot, create_imp)
EM_OPS_SLOT(ModifySlot, modify_imp)
EM_OPS_SLOT(RemoveSlot, remove_imp)

#undef EM_OPS_SLOT

}  // namespace em_ops_detail

template <std::uint8_t Ops>
using em_TableOps = em_ops_detail::RemoveSlot<
    em_ops_detail::ModifySlot<
        em_ops_detail::CreateSlot<
            em_ops_detail::NextSlot<em_ops_detail::GetSlot<em_Table, (Ops & EM_OP_GET) != 0>,
                                    (Ops & EM_OP_NEXT) != 0>,
            (Ops & EM_OP_CREATE) != 0>,
        (Ops & EM_OP_MODIFY) != 0>,
    (Ops & EM_OP_DELETE) != 0>;
