// Looks ahead along the calling thread's stack for where an exception of a
// given type would go if it were thrown here.
#pragma once

#include <typeinfo>

namespace ose::detail {

// True when an exception of type `thrown` thrown by the caller would reach a
// catch clause naming that type without passing a frame that may not let it
// out (a destructor or other noexcept function, a throw() list of allowed
// types without it). A catch (...) on the way is passed, as if it rethrew.
// False when it could end in std::terminate or the stack cannot be read.
bool would_be_caught(const std::type_info& thrown);

}  // namespace ose::detail
