#pragma once
// A value behind a mutex that remembers failures: when a holder leaves its locked region through
// an exception it did not handle, the value may be half-changed, so the mutex becomes poisoned
// and every later lock is a fatal internal error.

#include <exception>
#include <mutex>
#include <utility>

namespace deskview {

[[noreturn]] void fatal_internal_error(const char* what) noexcept;

template <class T>
class Mutex {
public:
    class Guard {
    public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_at_lock_) owner_.poisoned_ = true;
        }
        T& operator*() const noexcept { return owner_.value_; }
        T* operator->() const noexcept { return &owner_.value_; }

    private:
        friend class Mutex;
        explicit Guard(Mutex& owner) : owner_(owner), lock_(owner.mutex_) {
            if (owner_.poisoned_) fatal_internal_error("managed state lock poisoned: an earlier holder failed");
        }
        Mutex& owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_lock_ = std::uncaught_exceptions();
    };

    template <class... Args>
    explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Must succeed: locking a poisoned mutex ends the program.
    [[nodiscard]] Guard lock() { return Guard(*this); }

    [[nodiscard]] bool poisoned() const noexcept { return poisoned_; }

    // Exclusive access without locking, for an owner that knows nobody else can reach it.
    T& get_mut() noexcept { return value_; }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

}  // namespace deskview
