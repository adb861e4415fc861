#pragma once
// Allocation failures on demand, for tests of what a std::bad_alloc does.
// A test program linked with vc_failing_new has every form of new and delete
// replaced but the aligned ones (which keep the library's own pair), all on
// malloc and free, so that each pair matches for the sanitizers too.

namespace base {

// For the calling thread only: with n >= 0, the allocation after the next n
// fails (std::bad_alloc; null from the nothrow forms), and those after it
// succeed again; with -1, none fails.
void setAllocationsBeforeFailure(long n);

}  // namespace base
