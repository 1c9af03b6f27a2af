#pragma once

namespace vtc::internal {

// Keeps the shared object that holds this code loaded until the process ends, whatever the
// host does, so that the weather worker's code cannot be unmapped under it. True on success;
// code linked into the main program counts as pinned.
bool pin_own_module() noexcept;

} // namespace vtc::internal
