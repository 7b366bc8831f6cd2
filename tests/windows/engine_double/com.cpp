#include "com.hpp"

#include <cstring>

namespace engine_double {

HRESULT copy_to_caller(std::wstring_view text, LPWSTR* out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
    copy[text.size()] = L'\0';
    *out = copy;
    return S_OK;
}

}  // namespace engine_double
