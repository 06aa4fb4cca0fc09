#ifndef NATJOIN_BASE_INVARIANT_H_
#define NATJOIN_BASE_INVARIANT_H_

#include <cassert>

/// Checks an invariant that the code after it relies on. On in builds
/// without NDEBUG (Debug, the sanitizer build); compiled out otherwise, so
/// it may sit in the hottest loops.
#define D_ASSERT(condition) assert(condition)

#endif  // NATJOIN_BASE_INVARIANT_H_
