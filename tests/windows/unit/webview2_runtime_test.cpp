// The WebView2 runtime's own machinery, apart from any engine: where it looks for the engine,
// its event loop, and the COM objects it hands the engine.

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "deskview/webview2/com_handler.hpp"
#include "deskview/webview2/engine_location.hpp"
#include "deskview/webview2/event_loop.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"
#include "platform/win32/unique_win_handle.hpp"
#include "win_test_support.hpp"

namespace {

using namespace deskview::webview2;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sets an environment variable for one test and puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
        wchar_t buffer[32768];
        const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
        if (length > 0 && length < 32768) old_ = std::wstring(buffer, length);
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~ScopedEnvironment() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

void make_engine_library(const fs::path& runtime_folder) {
    fs::create_directories(engine_library_in(runtime_folder).parent_path());
    std::ofstream(engine_library_in(runtime_folder)) << "stand-in";
}

constexpr const wchar_t* kSetting = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr const wchar_t* kStableKey = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kBetaKey = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";

// A per-user registration of a runtime folder, removed with the test.
class Registration {
public:
    Registration(const wchar_t* key, const fs::path& folder) : key_(key) {
        const std::wstring value = folder.native();
        ::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"EBWebView", REG_SZ, value.c_str(),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    ~Registration() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    const wchar_t* key_;
};

TEST(EngineLocation, TheLibraryLiesInTheRuntimesEBWebViewFolder) {
    EXPECT_EQ(engine_library_in(L"C:\\rt\\120.0.1"), fs::path(L"C:\\rt\\120.0.1\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"));
}

TEST(EngineLocation, ARelativeFixedFolderIsTakenFromTheExecutablesFolder) {
    EXPECT_EQ(fixed_runtime_folder(L"runtime", L"C:\\app"), fs::path(L"C:\\app\\runtime"));
    EXPECT_EQ(fixed_runtime_folder(L"..\\shared\\rt", L"C:\\app"), fs::path(L"C:\\app\\..\\shared\\rt"));
    EXPECT_EQ(fixed_runtime_folder(L"D:\\rt", L"C:\\app"), fs::path(L"D:\\rt"));
}

TEST(EngineLocation, TheFixedFolderSettingWinsAndIsAllThatCounts) {
    const wintest::TempDir dir(L"engine-location");
    const fs::path installed = dir.path() / L"installed";
    make_engine_library(installed);
    const Registration registered(kStableKey, installed);

    const fs::path fixed = dir.path() / L"fixed 运行时";
    make_engine_library(fixed);
    {
        const ScopedEnvironment setting(kSetting, fixed.native());
        auto found = locate_engine();
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found.value().library, engine_library_in(fixed));
        EXPECT_EQ(found.value().kind, RuntimeKind::fixed_folder);
    }
    {
        // A setting that names a folder without the engine is an error, not a reason to look elsewhere.
        const ScopedEnvironment setting(kSetting, (dir.path() / L"empty").native());
        auto found = locate_engine();
        ASSERT_FALSE(found);
        EXPECT_NE(found.error().find("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), std::string::npos) << found.error();
    }
}

TEST(EngineLocation, AnInstalledRuntimeIsFoundThroughItsRegistration) {
    const ScopedEnvironment no_setting(kSetting, std::nullopt);
    const wintest::TempDir dir(L"engine-registry");
    const fs::path stable = dir.path() / L"stable";
    const fs::path beta = dir.path() / L"beta";
    make_engine_library(beta);
    const Registration beta_registered(kBetaKey, beta);
    {
        auto found = locate_engine();
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found.value().library, engine_library_in(beta));
        EXPECT_EQ(found.value().kind, RuntimeKind::installed);
    }
    {
        // Registered, but its files are gone: not a runtime. The next channel is.
        const Registration stable_registered(kStableKey, stable);
        auto found = locate_engine();
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found.value().library, engine_library_in(beta));

        make_engine_library(stable);
        found = locate_engine();
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found.value().library, engine_library_in(stable)) << "the stable channel comes first";
    }
}

TEST(EngineLocation, NoRuntimeAtAllIsSaidSo) {
    const ScopedEnvironment no_setting(kSetting, std::nullopt);
    auto found = locate_engine();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "未安装 WebView2 运行时");
}

// Dispatches whatever is queued for this thread now, as a message box shown after the loop would.
void drain_messages() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

std::shared_ptr<EventLoop> make_loop() {
    auto loop = EventLoop::create();
    EXPECT_TRUE(loop.ok()) << (loop.ok() ? "" : loop.error().message);
    return loop.ok() ? std::move(loop).value() : nullptr;
}

TEST(EventLoop, RunsPostedWorkInOrderFromAnyThreadUntilQuit) {
    const auto loop = make_loop();
    ASSERT_TRUE(loop);
    std::vector<std::string> ran;
    loop->post([&] { ran.push_back("main"); });
    std::thread([&] { loop->post([&] { ran.push_back("other thread"); }); }).join();
    loop->post([&] {
        ran.push_back("quit");
        loop->quit();
        // Queued behind the quit: the loop ends first, and the work is dropped with it.
        loop->post([&] { ran.push_back("after the quit"); });
    });
    EXPECT_TRUE(ran.empty()) << "nothing runs before the loop";
    loop->run();
    EXPECT_EQ(ran, (std::vector<std::string>{"main", "other thread", "quit"}));
    // Nothing of the application runs in a modal loop after the event loop has ended.
    loop->post([&] { ran.push_back("posted after the end"); });
    drain_messages();
    EXPECT_EQ(ran.size(), 3u);
}

TEST(EventLoop, AQuitBeforeRunEndsItAtOnceAndLeavesNoQuitMessageBehind) {
    const auto loop = make_loop();
    ASSERT_TRUE(loop);
    bool ran = false;
    loop->post([&] { ran = true; });
    loop->quit();
    loop->run();
    EXPECT_FALSE(ran);
    MSG message;
    EXPECT_FALSE(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        << "a quit message left queued would end the next message box at once";
}

TEST(EventLoop, TimersFireOnceAndACancelledOneNever) {
    const auto loop = make_loop();
    ASSERT_TRUE(loop);
    int short_timer = 0, cancelled = 0;
    auto fired = loop->start_timer(10ms, [&] { ++short_timer; });
    auto dropped = loop->start_timer(20ms, [&] { ++cancelled; });
    dropped.reset();
    // A timer whose work destroys its own handle (work that starts the next step does).
    deskview::ScheduledPtr self_destroying;
    int chained = 0;
    self_destroying = loop->start_timer(30ms, [&] {
        ++chained;
        self_destroying.reset();
    });
    auto end = loop->start_timer(400ms, [&] { loop->quit(); });
    loop->run();
    EXPECT_EQ(short_timer, 1) << "a timer is one-shot";
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(chained, 1);
}

// What a watch waits on in the runtime is a process handle; any waitable object behaves alike.
TEST(EventLoop, AWatchCallsBackOnTheLoopOnceItsObjectIsSignalled) {
    const auto loop = make_loop();
    ASSERT_TRUE(loop);
    const platform::UniqueWinHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const platform::UniqueWinHandle other(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event && other);
    const DWORD loop_thread = ::GetCurrentThreadId();
    int called = 0;
    DWORD called_on = 0;
    auto watch = loop->watch(event.get(), [&] {
        ++called;
        called_on = ::GetCurrentThreadId();
        loop->quit();
    });
    int cancelled_calls = 0;
    auto cancelled = loop->watch(other.get(), [&] { ++cancelled_calls; });
    cancelled.reset();
    ::SetEvent(other.get());
    std::thread signaller([&] {
        std::this_thread::sleep_for(50ms);
        ::SetEvent(event.get());
    });
    auto give_up = loop->start_timer(20s, [&] { loop->quit(); });
    loop->run();
    signaller.join();
    EXPECT_EQ(called, 1);
    EXPECT_EQ(called_on, loop_thread);
    EXPECT_EQ(cancelled_calls, 0);
}

TEST(EventLoop, AnObjectSignalledAlreadyIsReportedSoon) {
    const auto loop = make_loop();
    ASSERT_TRUE(loop);
    const platform::UniqueWinHandle event(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
    bool called = false;
    auto watch = loop->watch(event.get(), [&] {
        called = true;
        loop->quit();
    });
    auto give_up = loop->start_timer(20s, [&] { loop->quit(); });
    loop->run();
    EXPECT_TRUE(called);
}

TEST(ComHandler, AnswersForItsInterfaceAndLivesAsLongAsItIsReferenced) {
    int calls = 0;
    auto handler = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT result, LPCWSTR json) -> HRESULT {
        ++calls;
        EXPECT_EQ(result, E_ABORT);
        EXPECT_STREQ(json, L"null");
        return S_FALSE;
    });
    void* same = nullptr;
    ASSERT_EQ(handler->QueryInterface(ICoreWebView2ExecuteScriptCompletedHandler::iid, &same), S_OK);
    void* unknown = nullptr;
    ASSERT_EQ(handler->QueryInterface(IID_IUnknown, &unknown), S_OK);
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(handler->QueryInterface(ICoreWebView2WebMessageReceivedEventHandler::iid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(handler->Invoke(E_ABORT, L"null"), S_FALSE);
    EXPECT_EQ(calls, 1);
    static_cast<IUnknown*>(same)->Release();
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 1u) << "the owner's reference is the last";
}

TEST(ComHandler, AnExceptionStopsAtTheEngineBoundary) {
    auto handler = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [](HRESULT, LPCWSTR) -> HRESULT { throw std::runtime_error("no"); });
    EXPECT_EQ(handler->Invoke(S_OK, nullptr), E_UNEXPECTED);
}

}  // namespace
