#pragma once
// A per-thread object, made on a thread's first use and destroyed when the
// thread ends: `static PerThread<T> cache; T &mine = cache.get();`.
//
// MinGW's emulated thread-local storage frees a thread's storage before it
// runs the destructors of that thread's thread_local objects, which then
// write to freed memory and corrupt the heap. There the object lives on the
// heap under a thread key, whose destructor the threads library runs at the
// thread's end. Elsewhere it is a plain thread_local (one per type T).

#ifdef __MINGW32__
#include <pthread.h>
#endif

template<typename T>
class PerThread
{
public:
#ifdef __MINGW32__
    PerThread() { pthread_key_create(&key_, [](void *p) { delete static_cast<T *>(p); }); }
    PerThread(const PerThread &) = delete;
    PerThread &operator=(const PerThread &) = delete;

    T &get()
    {
        auto *p = static_cast<T *>(pthread_getspecific(key_));
        if (!p) {
            p = new T();
            pthread_setspecific(key_, p);
        }
        return *p;
    }

private:
    pthread_key_t key_;
#else
    T &get()
    {
        thread_local T value{};
        return value;
    }
#endif
};
