/*
 * Ends the process on failures that cannot be reported across the C interface. Most of these
 * functions write a line to stderr before they abort.
 */
#include "util/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

namespace quorvel {

void die_out_of_memory(std::size_t requested) noexcept {
  std::fprintf(stderr, "libquorvel_ffi: out of memory allocating %zu bytes\n", requested);
  std::abort();
}

void die_refcount_overflow() noexcept { std::abort(); }

void die_on_exception(const char* where) noexcept {
  try {
    // Rethrows the exception being handled so its type can be matched. bad_alloc and length_error
    // are caught before std::exception because both derive from it.
    throw;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "libquorvel_ffi: out of memory in %s\n", where);
  } catch (const std::length_error& e) {
    std::fprintf(stderr, "libquorvel_ffi: out of memory in %s: %s\n", where, e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "libquorvel_ffi: unexpected exception in %s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "libquorvel_ffi: unexpected exception in %s\n", where);
  }
  std::abort();
}

void* checked_malloc(std::size_t size) noexcept {
  // A zero size is raised to one because malloc(0) may return null, so a null result here always
  // means failure.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) die_out_of_memory(size);
  return p;
}

void* checked_realloc(void* block, std::size_t size) noexcept {
  // Zero becomes one here as well, so this realloc never frees the block and returns null as a
  // success.
  void* p = std::realloc(block, size == 0 ? 1 : size);
  if (p == nullptr) die_out_of_memory(size);
  return p;
}

}  // namespace quorvel
