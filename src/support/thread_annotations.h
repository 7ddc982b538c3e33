// clang's thread-safety attributes, so that the compiler checks which mutex guards which data
// (built with -Wthread-safety in the thread-safety preset). On other compilers they expand to
// nothing. The standard mutexes carry no attributes: annotate with the types of support/mutex.h.
//
//   GUARDED_BY(mu)        a member read and written only with `mu` held
//   PT_GUARDED_BY(mu)     a pointer member whose pointee is read and written only with `mu` held
//   REQUIRES(mu...)       a function called with `mu` held (exclusively); REQUIRES_SHARED: shared
//   EXCLUDES(mu...)       a function called without `mu` (it takes `mu` itself)
//   ACQUIRE / RELEASE     a function that takes / gives back the mutex (shared: *_SHARED)
//   TRY_ACQUIRE(ok, mu)   a function that takes `mu` when it returns `ok`
//   ASSERT_CAPABILITY(mu) a function that checks at run time that `mu` is held
//   ACQUIRED_BEFORE/AFTER the lock order between two mutexes
//   CAPABILITY(name)      a class that is a mutex; SCOPED_CAPABILITY: a class that holds one
//   NO_THREAD_SAFETY_ANALYSIS  a function the analysis cannot follow (say why at each use)
#pragma once

#if defined(__clang__)
#define MORVALEN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MORVALEN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) MORVALEN_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY MORVALEN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) MORVALEN_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) MORVALEN_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) MORVALEN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) MORVALEN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) MORVALEN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) MORVALEN_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) MORVALEN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) MORVALEN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) MORVALEN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) MORVALEN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) MORVALEN_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) MORVALEN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) \
  MORVALEN_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) MORVALEN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) MORVALEN_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) MORVALEN_THREAD_ANNOTATION(assert_shared_capability(x))
#define RETURN_CAPABILITY(x) MORVALEN_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS MORVALEN_THREAD_ANNOTATION(no_thread_safety_analysis)
