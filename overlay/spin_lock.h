// A light lock for state that one thread writes once a frame and another reads now and then: held
// for microseconds, seldom contended, and valid in zero-filled memory (the host's allocator hands
// out records without running constructors).
#pragma once

#include <atomic>
#include <thread>

struct spin_lock {
    std::atomic<bool> held;
};

inline void lock_spin(spin_lock &lock)
{
    while (lock.held.exchange(true, std::memory_order_acquire)) {
        while (lock.held.load(std::memory_order_relaxed))
            std::this_thread::yield();
    }
}

inline void unlock_spin(spin_lock &lock)
{
    lock.held.store(false, std::memory_order_release);
}

// Holds the lock for the scope.
class spin_guard
{
  public:
    explicit spin_guard(spin_lock &held_lock) : lock(held_lock)
    {
        lock_spin(lock);
    }
    ~spin_guard()
    {
        unlock_spin(lock);
    }
    spin_guard(const spin_guard &) = delete;
    spin_guard &operator=(const spin_guard &) = delete;

  private:
    spin_lock &lock;
};
