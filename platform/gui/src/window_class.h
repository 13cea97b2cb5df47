// Look-up of registered window classes, for CreateWindowExW.
#pragma once

#include "user_state.h"

namespace gui {

// The class CreateWindowExW uses for `name` (a name or an atom) and
// `instance`: a class of that module first, then a global class. Caller
// holds the lock.
std::shared_ptr<WindowClass> FindClassFor(LPCWSTR name, HINSTANCE instance);

} // namespace gui
