// The operation slots a generated base table leaves to its final class: each
// operation its properties name (get 0x10, next 0x20, create 0x02, modify
// 0x04, delete 0x08) becomes pure, the others keep em_Table's defaults.
#pragma once

#include <cstdint>

#include "smf/src/embmgt/framework/em_table.h"

namespace em_ops_detail {

template <class Base, bool Pure>
struct GetSlot : Base {
    using Base::Base;
};
template <class Base>
struct GetSlot<Base, true> : Base {
    using Base::Base;
    smf_err get_imp() override = 0;
};
template <class Base, bool Pure>
struct NextSlot : Base {
    using Base::Base;
};
template <class Base>
struct NextSlot<Base, true> : Base {
    using Base::Base;
    smf_err next_imp() override = 0;
};
template <class Base, bool Pure>
struct CreateSlot : Base {
    using Base::Base;
};
template <class Base>
struct CreateSlot<Base, true> : Base {
    using Base::Base;
    smf_err create_imp() override = 0;
};
template <class Base, bool Pure>
struct ModifySlot : Base {
    using Base::Base;
};
template <class Base>
struct ModifySlot<Base, true> : Base {
    using Base::Base;
    smf_err modify_imp() override = 0;
};
template <class Base, bool Pure>
struct RemoveSlot : Base {
    using Base::Base;
};
template <class Base>
struct RemoveSlot<Base, true> : Base {
    using Base::Base;
    smf_err remove_imp() override = 0;
};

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
