#pragma once
// The owner of one COM reference. Win32 code only.

#include <unknwn.h>

#include <utility>

namespace deskview::webview2 {

// Destroying a ComPtr releases the reference it holds. Taking a pointer with adopt() takes over a
// reference the caller already owns (what a COM getter hands out); copy() adds one of our own.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.ptr_, nullptr));
        return *this;
    }
    ~ComPtr() { reset(); }

    [[nodiscard]] static ComPtr adopt(T* owned) noexcept {
        ComPtr result;
        result.ptr_ = owned;
        return result;
    }
    [[nodiscard]] static ComPtr copy(T* borrowed) noexcept {
        if (borrowed != nullptr) borrowed->AddRef();
        return adopt(borrowed);
    }

    // The pointer, for a getter to store an owned reference in; whatever was held is released.
    [[nodiscard]] T** put() noexcept {
        reset();
        return &ptr_;
    }
    void reset(T* owned = nullptr) noexcept {
        if (T* old = std::exchange(ptr_, owned)) old->Release();
    }

    [[nodiscard]] T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};

}  // namespace deskview::webview2
