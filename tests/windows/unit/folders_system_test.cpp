// Known folders, the executable's folder, memory, opening URLs, system error texts and the icon
// resource.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "platform/win32/app_icon.hpp"
#include "platform/win32/error.hpp"

namespace {

// Checks the platform layer by asking Windows the same question directly and comparing the two
// answers: folders against the shell and the module's own path, memory against the system's count,
// error texts against a lookup by code. Refused input has to come back as an error that carries a
// message. The tests are independent of each other, but the icon test must load the icon group
// before it reads the two icons.
std::filesystem::path known(const KNOWNFOLDERID& id) {
    wchar_t* raw = nullptr;
    // The shell allocates the string, so it is copied into the path before being freed. A failed
    // call is recorded as a test failure and yields an empty path instead of building one from
    // null.
    EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &raw)));
    std::filesystem::path path(raw != nullptr ? raw : L"");
    ::CoTaskMemFree(raw);
    return path;
}

TEST(Folders, AreTheKnownFoldersJoinedWithTheIdentifier) {
    auto data = platform::app_data_dir("com.marbeck.inventory");
    ASSERT_TRUE(data.ok()) << data.error().message;
    EXPECT_EQ(data.value(), known(FOLDERID_RoamingAppData) / L"com.marbeck.inventory");
    auto logs = platform::app_log_dir("com.marbeck.inventory");
    ASSERT_TRUE(logs.ok());
    EXPECT_EQ(logs.value(), known(FOLDERID_LocalAppData) / L"com.marbeck.inventory" / L"logs");
    // A reverse search starting at 0 can match only at the very start, so npos means the path does
    // not begin with the extended-length prefix.
    EXPECT_EQ(logs.value().wstring().rfind(LR"(\\?\)", 0), std::wstring::npos);
}

TEST(Folders, RefuseAnIdentifierThatLeadsElsewhere) {
    for (const char* identifier : {"", ".", "..", "a/b", R"(a\b)", "C:x"}) {
        EXPECT_FALSE(platform::app_data_dir(identifier).ok()) << identifier;
        EXPECT_FALSE(platform::app_log_dir(identifier).ok()) << identifier;
    }
}

TEST(Folders, ResourceFolderIsTheExecutablesFolder) {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    auto dir = platform::resource_dir();
    ASSERT_TRUE(dir.ok());
    // Built from the returned length, so the path does not depend on finding a terminator in the
    // buffer.
    EXPECT_EQ(dir.value(), std::filesystem::path(std::wstring(self, length)).parent_path());
}

TEST(System, TotalMemoryIsWhatTheSystemSays) {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in beforehand.
    status.dwLength = sizeof status;
    ASSERT_TRUE(::GlobalMemoryStatusEx(&status));
    const auto total = platform::total_memory_bytes();
    ASSERT_TRUE(total.has_value());
    EXPECT_GT(*total, 0u);
    EXPECT_EQ(*total, status.ullTotalPhys);
}

TEST(System, OpenUrlRefusalsCarryTheSystemsText) {
    // A scheme no program is registered for, and values that are no URL at all.
    for (const std::string& url : {std::string("marbeck-no-such-scheme-4711:x"), std::string(), std::string("a\0b", 3)}) {
        // The third value is built with an explicit length of 3 to keep its embedded null; from
        // the bare literal it would be just "a".
        auto opened = platform::open_url(url);
        ASSERT_FALSE(opened.ok()) << url;
        EXPECT_FALSE(opened.error().message.empty());
        EXPECT_EQ(opened.error().message.find("Unknown error"), std::string::npos) << opened.error().message;
    }
}

TEST(SystemErrors, AreTheSystemsTextWithoutTheLineBreak) {
    for (const DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}, DWORD{WSAECONNREFUSED}}) {
        const platform::Error error = platform::win32::windows_error(code);
        EXPECT_EQ(error.code, static_cast<int>(code));
        ASSERT_FALSE(error.message.empty());
        // System message texts normally end in a carriage return and a line feed, so both are
        // checked for.
        EXPECT_NE(error.message.back(), '\n');
        EXPECT_NE(error.message.back(), '\r');
    }
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    // Goes through the thread's last-error value, which must be set immediately before, as any API
    // call in between could replace it.
    EXPECT_EQ(platform::last_error().message, platform::win32::windows_error(ERROR_FILE_NOT_FOUND).message);
}

TEST(AppIcon, LoadsIconGroup32512OfTheExecutable) {
    ASSERT_TRUE(platform::load_app_icon("32512").ok());
    // Both sizes a window shows: the task bar's and the title bar's.
    const std::pair<void*, int> icons[] = {{platform::app_icon(), ::GetSystemMetrics(SM_CXICON)},
                                           {platform::app_small_icon(), ::GetSystemMetrics(SM_CXSMICON)}};
    for (const auto& [icon, size] : icons) {
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        // Each call creates a colour and a mask bitmap that belong to the caller, hence the two
        // deletions in every round.
        ASSERT_TRUE(::GetIconInfo(static_cast<HICON>(icon), &info));
        BITMAP bitmap{};
        ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
    }
    for (const char* missing : {"4711", "no-such-icon", ""}) {
        auto loaded = platform::load_app_icon(missing);
        ASSERT_FALSE(loaded.ok()) << missing;
        EXPECT_FALSE(loaded.error().message.empty());
    }
}

}  // namespace
