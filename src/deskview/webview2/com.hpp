#pragma once
// COM plumbing shared by everything that speaks the engine's interfaces (the runtime, and the
// engine's test double): an owning interface pointer, a reference-counted base for objects of our
// own, and the strings the engine's interfaces hand out. Win32 code only.

#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace deskview::webview2 {

// Owns one reference to a COM object: destroying it releases that reference.
template <class T>
class ComRef {
public:
    ComRef() noexcept = default;
    // Takes a new reference to `raw` (the caller keeps its own).
    [[nodiscard]] static ComRef share(T* raw) noexcept {
        if (raw != nullptr) raw->AddRef();
        return ComRef(raw);
    }
    // Takes over a reference the caller already holds (what a COM getter hands out).
    [[nodiscard]] static ComRef adopt(T* raw) noexcept { return ComRef(raw); }

    ComRef(const ComRef& other) noexcept : ComRef(share(other.raw_)) {}
    ComRef(ComRef&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(raw_, other.raw_);
        return *this;
    }
    ~ComRef() { reset(); }

    // The out parameter for a getter to store its reference in; whatever was held is released.
    [[nodiscard]] T** put() noexcept {
        reset();
        return &raw_;
    }
    void reset() noexcept {
        if (T* old = std::exchange(raw_, nullptr)) old->Release();
    }
    // Hands the reference on to a caller's out parameter.
    [[nodiscard]] T* detach() noexcept { return std::exchange(raw_, nullptr); }

    [[nodiscard]] T* get() const noexcept { return raw_; }
    T* operator->() const noexcept { return raw_; }
    T& operator*() const noexcept { return *raw_; }
    explicit operator bool() const noexcept { return raw_ != nullptr; }

private:
    explicit ComRef(T* raw) noexcept : raw_(raw) {}
    T* raw_ = nullptr;
};

// QueryInterface for interface `I` (found by its `iid` member) on `object`.
template <class I>
[[nodiscard]] ComRef<I> query(IUnknown* object) {
    void* found = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(I::iid, &found))) return {};
    return ComRef<I>::adopt(static_cast<I*>(found));
}

// Base of every COM object of ours: one reference count, deleted at zero, answering
// QueryInterface for IUnknown and for each interface in `Interfaces`, and for nothing else (a
// caller that asks for a newer interface must be told no).
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(wanted, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(static_cast<FirstInterface*>(this));
        } else {
            (void)((IsEqualIID(wanted, Interfaces::iid) && (*out = static_cast<Interfaces*>(this), true)) || ...);
        }
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    using FirstInterface = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    std::atomic<ULONG> references_{1};
};

// Makes an object of class `T` (a ComObject); the result holds its one reference.
template <class T, class... Args>
[[nodiscard]] ComRef<T> make_object(Args&&... args) {
    return ComRef<T>::adopt(new T(std::forward<Args>(args)...));
}

// `text` as the engine's interfaces hand strings out: CoTaskMemAlloc'ed, freed by the receiver
// with CoTaskMemFree. E_POINTER when `out` is null, E_OUTOFMEMORY when allocation fails.
HRESULT copy_to_caller(std::wstring_view text, LPWSTR* out) noexcept;

// The UTF-8 text of a string handed out that way, which this frees (null reads as empty).
[[nodiscard]] std::string take_string(LPWSTR text);

}  // namespace deskview::webview2
