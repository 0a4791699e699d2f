// How the tool's process takes memory from the system, set once before a command runs.
#pragma once

namespace norv_profile::cli {

/* For a command that analyses once and exits: the allocator takes memory from the system in large
 * steps and keeps what the command frees, instead of growing each thread's heap a few pages at a
 * time and giving memory back between the phases of one analysis. Whatever the process frees goes
 * back to the system at exit anyway; a server, which lives on, keeps the allocator's own policy.
 * Call it before any thread starts; it does nothing where the C library offers no such settings. */
void take_memory_in_large_steps();

}  // namespace norv_profile::cli
