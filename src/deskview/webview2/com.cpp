#include "deskview/webview2/com.hpp"

#include <cstring>
#include <memory>

#include "platform/win32/text.hpp"

namespace deskview::webview2 {

HRESULT copy_to_caller(std::wstring_view text, LPWSTR* out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
    copy[text.size()] = L'\0';
    *out = copy;
    return S_OK;
}

std::string take_string(LPWSTR text) {
    const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(text, &::CoTaskMemFree);
    return text != nullptr ? platform::win32::narrow(text) : std::string();
}

}  // namespace deskview::webview2
