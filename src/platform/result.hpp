#pragma once
// Results as values: the platform layer reports OS failures by returning them, never by throwing.

#include <string>
#include <utility>
#include <variant>

namespace platform {

// An operating-system failure: its numeric code (errno, or GetLastError on Windows) and the
// system's own description of it, ready to be shown to a person.
struct Error {
    int code = 0;
    std::string message;
};

// The errno of the calling thread (or `code`) with its system description.
[[nodiscard]] Error error_from_errno(int code);
[[nodiscard]] Error last_error();

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)), ok_(false) {}

    [[nodiscard]] bool ok() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    const E& error() const& { return error_; }

private:
    E error_{};
    bool ok_ = true;
};

}  // namespace platform
