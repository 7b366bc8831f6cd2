#pragma once
// One move-only owner for every kind of OS handle. Each kind supplies a small traits type with
// its invalid value and how to close it; see unique_fd.hpp (POSIX) and the Win32 counterpart.

#include <utility>

namespace platform {

template <class Traits>
class UniqueHandle {
public:
    using value_type = typename Traits::value_type;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(value_type handle) noexcept : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    // Closes the handle it holds, if any.
    ~UniqueHandle() { reset(); }

    [[nodiscard]] value_type get() const noexcept { return handle_; }
    [[nodiscard]] bool valid() const noexcept { return handle_ != Traits::invalid(); }
    explicit operator bool() const noexcept { return valid(); }

    // Hands the handle on; the caller closes it from now on.
    [[nodiscard]] value_type release() noexcept { return std::exchange(handle_, Traits::invalid()); }

    void reset(value_type handle = Traits::invalid()) noexcept {
        const value_type old = std::exchange(handle_, handle);
        if (old != Traits::invalid()) Traits::close(old);
    }

private:
    value_type handle_ = Traits::invalid();
};

}  // namespace platform
