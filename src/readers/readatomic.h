// The words a reader's byte handler, port task and set-up share without a lock: each read sees
// what was stored before the matching store, and each store publishes what was written before
// it.
#pragma once

#include <type_traits>

template <typename T> T load_acquire(const T *v) {
    return __atomic_load_n(v, __ATOMIC_ACQUIRE);
}

template <typename T> void store_release(T *v, std::type_identity_t<T> value) {
    __atomic_store_n(v, value, __ATOMIC_RELEASE);
}
