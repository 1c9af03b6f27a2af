#pragma once

namespace vtc::platform {

// Keeps the module (shared object or program) that holds this code loaded until the process
// ends, whatever its host does, so that code still running on a worker thread is never unmapped
// under it. True on success; code linked into the program itself counts as pinned.
bool pin_own_module() noexcept;

} // namespace vtc::platform
