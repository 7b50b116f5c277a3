// Preloaded into the real program to make its thread starts fail as they do
// when the system allows no more threads. Counting begins with the first
// thread asked for with an 8 MiB stack, the program's context-creation
// thread; threads that libraries start before it (WebKit's allocator starts
// one while the program loads) start normally. From the call counted in
// VELTO_FAIL_THREAD_START on (1 for the context-creation thread), every call
// fails with EAGAIN and starts nothing.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

typedef int (*create_function)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_bool counting;
static atomic_long counted;

static bool asks_for_context_stack(const pthread_attr_t* attributes) {
    size_t size = 0;
    return attributes != NULL && pthread_attr_getstacksize(attributes, &size) == 0 && size == 8 * 1024 * 1024;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                   void* argument) {
    if (asks_for_context_stack(attributes))
        atomic_store(&counting, true);
    if (atomic_load(&counting)) {
        const long call = atomic_fetch_add(&counted, 1) + 1;
        const char* first_failure = getenv("VELTO_FAIL_THREAD_START");
        if (first_failure != NULL && call >= atol(first_failure))
            return EAGAIN;
    }
    void* symbol = dlsym(RTLD_NEXT, "pthread_create");
    if (symbol == NULL)
        return ENOSYS;
    // ISO C has no conversion from an object pointer to a function pointer;
    // POSIX guarantees that the bytes of dlsym's answer are the function's.
    create_function real;
    memcpy(&real, &symbol, sizeof real);
    return real(thread, attributes, routine, argument);
}
