#pragma once
// The double's record: every call it receives and every event it raises, in order, one JSON
// object a line (UTF-8), appended to the file named by DESKVIEW_ENGINE_DOUBLE_RECORD. Each line
// is written through to the file before the call returns, so a test reading the file while the
// program runs (or after it was killed) sees everything that happened up to then.

#include <windows.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace engine_double {

using Json = nlohmann::ordered_json;

// Appends `line` to the record, if there is one. Never fails the caller: a record that cannot be
// written shows up as a missing line in the test that reads it.
void record(const Json& line);

// "0x80004005": HRESULTs as the record shows them.
[[nodiscard]] std::string hresult_text(HRESULT result);

// UTF-16 from a caller as UTF-8 for the record; a null string becomes JSON null.
[[nodiscard]] Json text_or_null(LPCWSTR text);
[[nodiscard]] std::string utf8(std::wstring_view text);

}  // namespace engine_double
