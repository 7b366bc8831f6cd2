#include "control.hpp"

#include <windows.h>

#include <string>

namespace engine_double {
namespace {

std::optional<std::wstring> variable(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return std::nullopt;  // unset (an empty value counts as unset too)
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), needed);
    if (length == 0 || length >= needed) return std::nullopt;  // changed under us: treat as unset
    value.resize(length);
    return value;
}

std::optional<std::filesystem::path> path_variable(const wchar_t* name) {
    auto value = variable(name);
    if (!value || value->empty()) return std::nullopt;
    return std::filesystem::path(*value);
}

// A count of up to seven digits; 0 when unset or anything else.
unsigned number_variable(const wchar_t* name) {
    const auto value = variable(name);
    if (!value || value->empty() || value->size() > 7) return 0;
    unsigned number = 0;
    for (const wchar_t c : *value) {
        if (c < L'0' || c > L'9') return 0;
        number = number * 10 + static_cast<unsigned>(c - L'0');
    }
    return number;
}

}  // namespace

std::optional<std::filesystem::path> record_file() { return path_variable(L"DESKVIEW_ENGINE_DOUBLE_RECORD"); }

std::optional<std::filesystem::path> inbox_file() { return path_variable(L"DESKVIEW_ENGINE_DOUBLE_INBOX"); }

std::filesystem::path downloads_folder() {
    if (auto folder = path_variable(L"DESKVIEW_ENGINE_DOUBLE_DOWNLOADS")) return *folder;
    return std::filesystem::temp_directory_path();
}

Failure injected_failure() {
    const auto value = variable(L"DESKVIEW_ENGINE_DOUBLE_FAIL");
    if (value == L"environment") return Failure::environment;
    if (value == L"controller") return Failure::controller;
    return Failure::none;
}

bool old_key_arguments() { return variable(L"DESKVIEW_ENGINE_DOUBLE_OLD_KEY_ARGS").has_value(); }

unsigned environment_delay_ms() { return number_variable(L"DESKVIEW_ENGINE_DOUBLE_ENVIRONMENT_DELAY_MS"); }

bool take_folder_in_use_answer() {
    const unsigned left = number_variable(L"DESKVIEW_ENGINE_DOUBLE_FOLDER_IN_USE");
    if (left == 0) return false;
    ::SetEnvironmentVariableW(L"DESKVIEW_ENGINE_DOUBLE_FOLDER_IN_USE", std::to_wstring(left - 1).c_str());
    return true;
}

unsigned controller_delay_ms() { return number_variable(L"DESKVIEW_ENGINE_DOUBLE_CONTROLLER_DELAY_MS"); }

std::optional<unsigned> browser_linger_ms() {
    if (variable(L"DESKVIEW_ENGINE_DOUBLE_BROWSER_LINGER_MS") == L"never") return std::nullopt;
    return number_variable(L"DESKVIEW_ENGINE_DOUBLE_BROWSER_LINGER_MS");
}

bool old_environment() { return variable(L"DESKVIEW_ENGINE_DOUBLE_OLD_ENVIRONMENT") == L"1"; }

bool no_print_api() { return variable(L"DESKVIEW_ENGINE_DOUBLE_NO_PRINT") == L"1"; }

std::vector<std::wstring> installed_printers() {
    const auto value = variable(L"DESKVIEW_ENGINE_DOUBLE_PRINTERS");
    if (!value) return {L"Microsoft Print to PDF"};
    std::vector<std::wstring> printers;
    std::size_t start = 0;
    while (start <= value->size()) {
        const std::size_t bar = value->find(L'|', start);
        const std::wstring name = value->substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
        if (!name.empty()) printers.push_back(name);
        if (bar == std::wstring::npos) break;
        start = bar + 1;
    }
    return printers;
}

bool hold_prints() { return variable(L"DESKVIEW_ENGINE_DOUBLE_HOLD_PRINTS") == L"1"; }

}  // namespace engine_double
