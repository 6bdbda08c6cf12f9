// The ways the library ends the process: exhausted memory, a counter that
// would overflow, and an exception that reached the C interface. None can be
// reported across that interface.
#pragma once

#include <cstddef>

namespace quorvel {

[[noreturn]] void die_out_of_memory(std::size_t requested) noexcept;
[[noreturn]] void die_refcount_overflow() noexcept;

// For a catch (...) at an export: reports the exception in flight on stderr,
// naming the export `where`, and aborts. std::bad_alloc and std::length_error
// (a container asked to grow past its limit) are allocation failures whose
// size the exception does not carry; anything else is a fault of the library.
// Must be called only while an exception is being handled.
[[noreturn]] void die_on_exception(const char* where) noexcept;

// malloc/realloc that never return null: on failure they report the size on
// stderr and abort.
void* checked_malloc(std::size_t size) noexcept;
void* checked_realloc(void* block, std::size_t size) noexcept;

}  // namespace quorvel
