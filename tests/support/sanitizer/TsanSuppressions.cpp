// Linked into every test program (not through the support library, whose members are only
// pulled in when referenced), so that each one carries the suppressions below.
#if defined(__SANITIZE_THREAD__)
#define KALVORA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KALVORA_TSAN 1
#endif
#endif

#ifdef KALVORA_TSAN
// The distribution's cpp-httplib is not built with ThreadSanitizer, so the sanitizer misses the
// synchronisation inside it (the lazy initialisation of its static regular expressions) and
// reports races between the server's own worker threads. Only reports with a frame inside that
// library are dropped.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif
