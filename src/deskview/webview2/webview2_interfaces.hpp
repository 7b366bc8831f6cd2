#pragma once
// The engine's COM interfaces, as far as this runtime uses them: interface ids, bases and method
// order as the engine's published release-1.0 interfaces define them. A virtual call is made by
// its slot in the table, so every interface keeps every slot up to the last one used, in order;
// slots nobody calls are placeholders that only hold their place. Interfaces the engine calls
// back (the handlers, the options) are complete.
//
// Shared by the runtime and by the engine's test double, so both are built from one layout.

#include <windows.h>
#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>

#define DESKVIEW_COM_SLOT(n) \
    virtual HRESULT STDMETHODCALLTYPE unused_slot_##n() { return E_NOTIMPL; }

namespace deskview::webview2 {

enum MoveFocusReason : int { move_focus_programmatic = 0 };
// COREWEBVIEW2_KEY_EVENT_KIND: the window message a key arrived with.
enum KeyEventKind : int { key_down = 0, key_up = 1, system_key_down = 2, system_key_up = 3 };
// COREWEBVIEW2_DOWNLOAD_STATE.
enum DownloadState : int { download_in_progress = 0, download_interrupted = 1, download_completed = 2 };
// COREWEBVIEW2_SCRIPT_DIALOG_KIND.
enum ScriptDialogKind : int {
    script_dialog_alert = 0,
    script_dialog_confirm = 1,
    script_dialog_prompt = 2,
    script_dialog_beforeunload = 3,
};
enum WebResourceContext : int { web_resource_context_all = 0 };
// COREWEBVIEW2_PROCESS_FAILED_KIND: which of the engine's processes failed.
enum ProcessFailedKind : int {
    process_failed_browser_exited = 0,
    process_failed_render_exited = 1,
    process_failed_render_unresponsive = 2,
    process_failed_frame_render_exited = 3,
    process_failed_utility_exited = 4,
    process_failed_sandbox_helper_exited = 5,
    process_failed_gpu_exited = 6,
    process_failed_ppapi_plugin_exited = 7,
    process_failed_ppapi_broker_exited = 8,
    process_failed_unknown_exited = 9,
};
// COREWEBVIEW2_PROCESS_FAILED_REASON: why it failed.
enum ProcessFailedReason : int {
    process_failed_reason_unexpected = 0,
    process_failed_reason_unresponsive = 1,
    process_failed_reason_terminated = 2,
    process_failed_reason_crashed = 3,
    process_failed_reason_launch_failed = 4,
    process_failed_reason_out_of_memory = 5,
    process_failed_reason_profile_deleted = 6,
};
// COREWEBVIEW2_WEB_ERROR_STATUS: why a navigation did not end in its document.
enum WebErrorStatus : int {
    web_error_unknown = 0,
    web_error_certificate_common_name_is_incorrect = 1,
    web_error_certificate_expired = 2,
    web_error_client_certificate_contains_errors = 3,
    web_error_certificate_revoked = 4,
    web_error_certificate_is_invalid = 5,
    web_error_server_unreachable = 6,
    web_error_timeout = 7,
    web_error_http_invalid_server_response = 8,
    web_error_connection_aborted = 9,
    web_error_connection_reset = 10,
    web_error_disconnected = 11,
    web_error_cannot_connect = 12,
    web_error_host_name_not_resolved = 13,
    // A navigation cancelled (by us in NavigationStarting, or replaced by another): no failure.
    web_error_operation_canceled = 14,
    web_error_redirect_failed = 15,
    web_error_unexpected = 16,
    web_error_authentication_credentials_required = 17,
    web_error_proxy_authentication_required = 18,
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2AcceleratorKeyPressedEventArgs;
struct ICoreWebView2ScriptDialogOpeningEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2Deferral;
struct ICoreWebView2DownloadOperation;
struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2DownloadStartingEventHandler;
struct ICoreWebView2StateChangedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2ContextMenuRequestedEventArgs;
struct ICoreWebView2ContextMenuRequestedEventHandler;
struct ICoreWebView2ContextMenuItem;
struct ICoreWebView2ContextMenuItemCollection;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;

// ---- Handlers: implemented by us, called by the engine --------------------------------------

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    static constexpr GUID iid{0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* created) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    static constexpr GUID iid{0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* created) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    static constexpr GUID iid{0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    static constexpr GUID iid{0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    static constexpr GUID iid{0xD33A35BF, 0x1C49, 0x4F98, {0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    static constexpr GUID iid{0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    static constexpr GUID iid{0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

struct ICoreWebView2AcceleratorKeyPressedEventHandler : IUnknown {
    static constexpr GUID iid{0xB29C7E28, 0xFA79, 0x41A8, {0x8E, 0x44, 0x65, 0x81, 0x1C, 0x76, 0xDC, 0xB2}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender,
                                             ICoreWebView2AcceleratorKeyPressedEventArgs* args) = 0;
};

// `args` is always null for these two.
struct ICoreWebView2DocumentTitleChangedEventHandler : IUnknown {
    static constexpr GUID iid{0xF5F2B923, 0x953E, 0x4042, {0x9F, 0x95, 0xF3, 0xA1, 0x18, 0xE1, 0xAF, 0xD4}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

struct ICoreWebView2WindowCloseRequestedEventHandler : IUnknown {
    static constexpr GUID iid{0x5C19E9E0, 0x092F, 0x486B, {0xAF, 0xFA, 0xCA, 0x82, 0x31, 0x91, 0x30, 0x39}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

struct ICoreWebView2DownloadStartingEventHandler : IUnknown {
    static constexpr GUID iid{0xEFEDC989, 0xC396, 0x41CA, {0x83, 0xF7, 0x07, 0xF8, 0x45, 0xA5, 0x57, 0x24}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) = 0;
};

// A download's state changed; `args` is always null.
struct ICoreWebView2StateChangedEventHandler : IUnknown {
    static constexpr GUID iid{0x81336594, 0x7EDE, 0x4BA9, {0xBF, 0x71, 0xAC, 0xF0, 0xA9, 0x5B, 0x58, 0xDD}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2DownloadOperation* sender, IUnknown* args) = 0;
};

struct ICoreWebView2ScriptDialogOpeningEventHandler : IUnknown {
    static constexpr GUID iid{0xEF381BF9, 0xAFA8, 0x4E37, {0x91, 0xC4, 0x8A, 0xC4, 0x85, 0x24, 0xBD, 0xFB}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2ScriptDialogOpeningEventArgs* args) = 0;
};

struct ICoreWebView2ContextMenuRequestedEventHandler : IUnknown {
    static constexpr GUID iid{0x04D3FE1D, 0xAB87, 0x42FB, {0xA8, 0x98, 0xDA, 0x24, 0x1D, 0x35, 0xB6, 0x3C}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ContextMenuRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    static constexpr GUID iid{0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    static constexpr GUID iid{0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
    static constexpr GUID iid{0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR result_as_json) = 0;
};

// ---- Options: implemented by us, read by the engine -----------------------------------------

struct ICoreWebView2EnvironmentOptions : IUnknown {
    static constexpr GUID iid{0x2FDE08A8, 0x1E9A, 0x4766, {0x8C, 0x05, 0x95, 0xA9, 0xCE, 0xB9, 0xD1, 0xC5}};
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// ---- The engine's objects: implemented by the engine, called by us --------------------------

struct ICoreWebView2Environment : IUnknown {
    static constexpr GUID iid{0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code,
                                                                LPCWSTR reason_phrase, LPCWSTR headers,
                                                                ICoreWebView2WebResourceResponse** response) = 0;
    DESKVIEW_COM_SLOT(2)  // get_BrowserVersionString
    DESKVIEW_COM_SLOT(3)  // add_NewBrowserVersionAvailable
    DESKVIEW_COM_SLOT(4)  // remove_NewBrowserVersionAvailable
};

struct ICoreWebView2Controller : IUnknown {
    static constexpr GUID iid{0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    DESKVIEW_COM_SLOT(4)  // get_ZoomFactor
    DESKVIEW_COM_SLOT(5)  // put_ZoomFactor
    DESKVIEW_COM_SLOT(6)  // add_ZoomFactorChanged
    DESKVIEW_COM_SLOT(7)  // remove_ZoomFactorChanged
    DESKVIEW_COM_SLOT(8)  // SetBoundsAndZoomFactor
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
    DESKVIEW_COM_SLOT(10)  // add_MoveFocusRequested
    DESKVIEW_COM_SLOT(11)  // remove_MoveFocusRequested
    DESKVIEW_COM_SLOT(12)  // add_GotFocus
    DESKVIEW_COM_SLOT(13)  // remove_GotFocus
    DESKVIEW_COM_SLOT(14)  // add_LostFocus
    DESKVIEW_COM_SLOT(15)  // remove_LostFocus
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                                EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
    DESKVIEW_COM_SLOT(18)  // get_ParentWindow
    DESKVIEW_COM_SLOT(19)  // put_ParentWindow
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;
};

struct ICoreWebView2Settings : IUnknown {
    static constexpr GUID iid{0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
    DESKVIEW_COM_SLOT(0)  // get_IsScriptEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
    DESKVIEW_COM_SLOT(2)  // get_IsWebMessageEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
    DESKVIEW_COM_SLOT(4)  // get_AreDefaultScriptDialogsEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
    DESKVIEW_COM_SLOT(6)  // get_IsStatusBarEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
    DESKVIEW_COM_SLOT(8)  // get_AreDevToolsEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    DESKVIEW_COM_SLOT(10)  // get_AreDefaultContextMenusEnabled
    DESKVIEW_COM_SLOT(11)  // put_AreDefaultContextMenusEnabled
    DESKVIEW_COM_SLOT(12)  // get_AreHostObjectsAllowed
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
    DESKVIEW_COM_SLOT(14)  // get_IsZoomControlEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
    DESKVIEW_COM_SLOT(16)  // get_IsBuiltInErrorPageEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};

struct ICoreWebView2 : IUnknown {
    static constexpr GUID iid{0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html_content) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    DESKVIEW_COM_SLOT(6)   // add_ContentLoading
    DESKVIEW_COM_SLOT(7)   // remove_ContentLoading
    DESKVIEW_COM_SLOT(8)   // add_SourceChanged
    DESKVIEW_COM_SLOT(9)   // remove_SourceChanged
    DESKVIEW_COM_SLOT(10)  // add_HistoryChanged
    DESKVIEW_COM_SLOT(11)  // remove_HistoryChanged
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                              EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    // A sub-frame's navigation, with the same arguments as the main frame's.
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                  EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
    DESKVIEW_COM_SLOT(16)  // add_FrameNavigationCompleted
    DESKVIEW_COM_SLOT(17)  // remove_FrameNavigationCompleted
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                                              EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
    DESKVIEW_COM_SLOT(20)  // add_PermissionRequested
    DESKVIEW_COM_SLOT(21)  // remove_PermissionRequested
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                        EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    DESKVIEW_COM_SLOT(25)  // RemoveScriptToExecuteOnDocumentCreated
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    DESKVIEW_COM_SLOT(27)  // CapturePreview
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    DESKVIEW_COM_SLOT(29)  // PostWebMessageAsJson
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    DESKVIEW_COM_SLOT(33)  // CallDevToolsProtocolMethod
    DESKVIEW_COM_SLOT(34)  // get_BrowserProcessId
    DESKVIEW_COM_SLOT(35)  // get_CanGoBack
    DESKVIEW_COM_SLOT(36)  // get_CanGoForward
    DESKVIEW_COM_SLOT(37)  // GoBack
    DESKVIEW_COM_SLOT(38)  // GoForward
    DESKVIEW_COM_SLOT(39)  // GetDevToolsProtocolEventReceiver
    DESKVIEW_COM_SLOT(40)  // Stop
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                                               EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
    DESKVIEW_COM_SLOT(46)  // AddHostObjectToScript
    DESKVIEW_COM_SLOT(47)  // RemoveHostObjectFromScript
    DESKVIEW_COM_SLOT(48)  // OpenDevToolsWindow
    DESKVIEW_COM_SLOT(49)  // add_ContainsFullScreenElementChanged
    DESKVIEW_COM_SLOT(50)  // remove_ContainsFullScreenElementChanged
    DESKVIEW_COM_SLOT(51)  // get_ContainsFullScreenElement
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
    DESKVIEW_COM_SLOT(55)  // RemoveWebResourceRequestedFilter
    // A page's window.close(), of a window it opened itself: the window is ours to close.
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                               EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// The later versions of the web view, each adding its methods after its base's: the slots of
// ICoreWebView2_2 (58-64) and ICoreWebView2_3 (65-69) only hold their places here.
struct ICoreWebView2_4 : ICoreWebView2 {
    static constexpr GUID iid{0x20D02D59, 0x6DF2, 0x42DC, {0xBD, 0x06, 0xF9, 0x8A, 0x69, 0x4B, 0x13, 0x02}};
    DESKVIEW_COM_SLOT(58)  // add_WebResourceResponseReceived
    DESKVIEW_COM_SLOT(59)  // remove_WebResourceResponseReceived
    DESKVIEW_COM_SLOT(60)  // NavigateWithWebResourceRequest
    DESKVIEW_COM_SLOT(61)  // add_DOMContentLoaded
    DESKVIEW_COM_SLOT(62)  // remove_DOMContentLoaded
    DESKVIEW_COM_SLOT(63)  // get_CookieManager
    DESKVIEW_COM_SLOT(64)  // get_Environment
    DESKVIEW_COM_SLOT(65)  // TrySuspend
    DESKVIEW_COM_SLOT(66)  // Resume
    DESKVIEW_COM_SLOT(67)  // get_IsSuspended
    DESKVIEW_COM_SLOT(68)  // SetVirtualHostNameToFolderMapping
    DESKVIEW_COM_SLOT(69)  // ClearVirtualHostNameToFolderMapping
    DESKVIEW_COM_SLOT(70)  // add_FrameCreated
    DESKVIEW_COM_SLOT(71)  // remove_FrameCreated
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};

// The methods of ICoreWebView2_5 to ICoreWebView2_10, and the first of its own, only hold their
// places here (slots 74-96).
struct ICoreWebView2_11 : ICoreWebView2_4 {
    static constexpr GUID iid{0x0BE78E56, 0xC193, 0x4051, {0xB9, 0x43, 0x23, 0xB4, 0x60, 0xC0, 0x8B, 0xDB}};
    DESKVIEW_COM_SLOT(74)  // add_ClientCertificateRequested (ICoreWebView2_5)
    DESKVIEW_COM_SLOT(75)  // remove_ClientCertificateRequested
    DESKVIEW_COM_SLOT(76)  // OpenTaskManagerWindow (ICoreWebView2_6)
    DESKVIEW_COM_SLOT(77)  // PrintToPdf (ICoreWebView2_7)
    DESKVIEW_COM_SLOT(78)  // add_IsMutedChanged (ICoreWebView2_8)
    DESKVIEW_COM_SLOT(79)  // remove_IsMutedChanged
    DESKVIEW_COM_SLOT(80)  // get_IsMuted
    DESKVIEW_COM_SLOT(81)  // put_IsMuted
    DESKVIEW_COM_SLOT(82)  // add_IsDocumentPlayingAudioChanged
    DESKVIEW_COM_SLOT(83)  // remove_IsDocumentPlayingAudioChanged
    DESKVIEW_COM_SLOT(84)  // get_IsDocumentPlayingAudio
    DESKVIEW_COM_SLOT(85)  // add_IsDefaultDownloadDialogOpenChanged (ICoreWebView2_9)
    DESKVIEW_COM_SLOT(86)  // remove_IsDefaultDownloadDialogOpenChanged
    DESKVIEW_COM_SLOT(87)  // get_IsDefaultDownloadDialogOpen
    DESKVIEW_COM_SLOT(88)  // OpenDefaultDownloadDialog
    DESKVIEW_COM_SLOT(89)  // CloseDefaultDownloadDialog
    DESKVIEW_COM_SLOT(90)  // get_DefaultDownloadDialogCornerAlignment
    DESKVIEW_COM_SLOT(91)  // put_DefaultDownloadDialogCornerAlignment
    DESKVIEW_COM_SLOT(92)  // get_DefaultDownloadDialogMargin
    DESKVIEW_COM_SLOT(93)  // put_DefaultDownloadDialogMargin
    DESKVIEW_COM_SLOT(94)  // add_BasicAuthenticationRequested (ICoreWebView2_10)
    DESKVIEW_COM_SLOT(95)  // remove_BasicAuthenticationRequested
    DESKVIEW_COM_SLOT(96)  // CallDevToolsProtocolMethodForSession (ICoreWebView2_11)
    virtual HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                                               EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) = 0;
};

// ---- Printing (ICoreWebView2_16, ICoreWebView2Environment6) -----------------------------------

// COREWEBVIEW2_PRINT_STATUS: how a Print ended.
enum PrintStatus : int { print_succeeded = 0, print_printer_unavailable = 1, print_other_error = 2 };
// COREWEBVIEW2_PRINT_ORIENTATION.
enum PrintOrientation : int { print_portrait = 0, print_landscape = 1 };

// Print's end: once the job has been handed to the printer, or why it was not. S_OK with
// PRINTER_UNAVAILABLE when no installed printer has the name; E_INVALIDARG with OTHER_ERROR for
// settings the printer cannot take; an error with OTHER_ERROR at once while another print of the
// web view's is under way (one at a time).
struct ICoreWebView2PrintCompletedHandler : IUnknown {
    static constexpr GUID iid{0x8FD80075, 0xED08, 0x42DB, {0x85, 0x70, 0xF5, 0xD1, 0x49, 0x77, 0x46, 0x1E}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, PrintStatus status) = 0;
};

// Made by the environment (CreatePrintSettings); sizes and margins in inches.
struct ICoreWebView2PrintSettings : IUnknown {
    static constexpr GUID iid{0x377F3721, 0xC74E, 0x48CA, {0x8D, 0xB1, 0xDF, 0x68, 0xE5, 0x1D, 0x60, 0xE2}};
    DESKVIEW_COM_SLOT(0)  // get_Orientation
    virtual HRESULT STDMETHODCALLTYPE put_Orientation(PrintOrientation orientation) = 0;
    DESKVIEW_COM_SLOT(2)  // get_ScaleFactor
    DESKVIEW_COM_SLOT(3)  // put_ScaleFactor
    DESKVIEW_COM_SLOT(4)  // get_PageWidth
    virtual HRESULT STDMETHODCALLTYPE put_PageWidth(double inches) = 0;
    DESKVIEW_COM_SLOT(6)  // get_PageHeight
    virtual HRESULT STDMETHODCALLTYPE put_PageHeight(double inches) = 0;
    DESKVIEW_COM_SLOT(8)  // get_MarginTop
    virtual HRESULT STDMETHODCALLTYPE put_MarginTop(double inches) = 0;
    DESKVIEW_COM_SLOT(10)  // get_MarginBottom
    virtual HRESULT STDMETHODCALLTYPE put_MarginBottom(double inches) = 0;
    DESKVIEW_COM_SLOT(12)  // get_MarginLeft
    virtual HRESULT STDMETHODCALLTYPE put_MarginLeft(double inches) = 0;
    DESKVIEW_COM_SLOT(14)  // get_MarginRight
    virtual HRESULT STDMETHODCALLTYPE put_MarginRight(double inches) = 0;
};

// The printer and the copies. The first version's slots 16-25 (backgrounds, selection, header
// and footer) and this one's 26-29 (pages) only hold their places.
struct ICoreWebView2PrintSettings2 : ICoreWebView2PrintSettings {
    static constexpr GUID iid{0xCA7F0E1F, 0x3484, 0x41D1, {0x8C, 0x1A, 0x65, 0xCD, 0x44, 0xA6, 0x3F, 0x8D}};
    DESKVIEW_COM_SLOT(16)  // get_ShouldPrintBackgrounds
    DESKVIEW_COM_SLOT(17)  // put_ShouldPrintBackgrounds
    DESKVIEW_COM_SLOT(18)  // get_ShouldPrintSelectionOnly
    DESKVIEW_COM_SLOT(19)  // put_ShouldPrintSelectionOnly
    DESKVIEW_COM_SLOT(20)  // get_ShouldPrintHeaderAndFooter
    DESKVIEW_COM_SLOT(21)  // put_ShouldPrintHeaderAndFooter
    DESKVIEW_COM_SLOT(22)  // get_HeaderTitle
    DESKVIEW_COM_SLOT(23)  // put_HeaderTitle
    DESKVIEW_COM_SLOT(24)  // get_FooterUri
    DESKVIEW_COM_SLOT(25)  // put_FooterUri
    DESKVIEW_COM_SLOT(26)  // get_PageRanges
    DESKVIEW_COM_SLOT(27)  // put_PageRanges
    DESKVIEW_COM_SLOT(28)  // get_PagesPerSide
    DESKVIEW_COM_SLOT(29)  // put_PagesPerSide
    DESKVIEW_COM_SLOT(30)  // get_Copies
    virtual HRESULT STDMETHODCALLTYPE put_Copies(INT32 copies) = 0;
    DESKVIEW_COM_SLOT(32)  // get_Collation
    DESKVIEW_COM_SLOT(33)  // put_Collation
    DESKVIEW_COM_SLOT(34)  // get_ColorMode
    DESKVIEW_COM_SLOT(35)  // put_ColorMode
    DESKVIEW_COM_SLOT(36)  // get_Duplex
    DESKVIEW_COM_SLOT(37)  // put_Duplex
    DESKVIEW_COM_SLOT(38)  // get_MediaSize
    DESKVIEW_COM_SLOT(39)  // put_MediaSize
    DESKVIEW_COM_SLOT(40)  // get_PrinterName
    // The printer's name as the system knows it; never set: the system's default printer.
    virtual HRESULT STDMETHODCALLTYPE put_PrinterName(LPCWSTR name) = 0;
};

// The web view's own print to a printer, without a dialog. The slots of ICoreWebView2_12 to
// ICoreWebView2_15 (99-109) only hold their places here.
struct ICoreWebView2_16 : ICoreWebView2_11 {
    static constexpr GUID iid{0x0EB34DC9, 0x9F91, 0x41E1, {0x86, 0x39, 0x95, 0xCD, 0x59, 0x43, 0x90, 0x6B}};
    DESKVIEW_COM_SLOT(99)   // add_StatusBarTextChanged (ICoreWebView2_12)
    DESKVIEW_COM_SLOT(100)  // remove_StatusBarTextChanged
    DESKVIEW_COM_SLOT(101)  // get_StatusBarText
    DESKVIEW_COM_SLOT(102)  // get_Profile (ICoreWebView2_13)
    DESKVIEW_COM_SLOT(103)  // add_ServerCertificateErrorDetected (ICoreWebView2_14)
    DESKVIEW_COM_SLOT(104)  // remove_ServerCertificateErrorDetected
    DESKVIEW_COM_SLOT(105)  // ClearServerCertificateErrorActions
    DESKVIEW_COM_SLOT(106)  // add_FaviconChanged (ICoreWebView2_15)
    DESKVIEW_COM_SLOT(107)  // remove_FaviconChanged
    DESKVIEW_COM_SLOT(108)  // get_FaviconUri
    DESKVIEW_COM_SLOT(109)  // GetFavicon
    // Prints the top-level document with `settings` (null: the defaults, on the default printer);
    // `handler` hears once the job has been handed to the printer, or why not.
    virtual HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* settings,
                                            ICoreWebView2PrintCompletedHandler* handler) = 0;
};
// COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND.
enum ContextMenuItemKind : int {
    menu_item_command = 0,
    menu_item_check_box = 1,
    menu_item_radio = 2,
    menu_item_separator = 3,
    menu_item_submenu = 4,
};

// The user asked for the context menu. The engine shows its menu, as the handlers left it, unless
// they marked it handled (then it shows nothing: a menu of the host's own would be shown instead).
struct ICoreWebView2ContextMenuRequestedEventArgs : IUnknown {
    static constexpr GUID iid{0xA1D309EE, 0xC03F, 0x11EB, {0x85, 0x29, 0x02, 0x42, 0xAC, 0x13, 0x00, 0x03}};
    virtual HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) = 0;
    DESKVIEW_COM_SLOT(1)  // get_ContextMenuTarget
    DESKVIEW_COM_SLOT(2)  // get_Location
    DESKVIEW_COM_SLOT(3)  // put_SelectedCommandId
    DESKVIEW_COM_SLOT(4)  // get_SelectedCommandId
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    DESKVIEW_COM_SLOT(7)  // GetDeferral
};

struct ICoreWebView2ContextMenuItemCollection : IUnknown {
    static constexpr GUID iid{0xF562A2F5, 0xC415, 0x45CF, {0xB9, 0x09, 0xD4, 0xB7, 0xC1, 0xE2, 0x76, 0xD3}};
    virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) = 0;
    DESKVIEW_COM_SLOT(3)  // InsertValueAtIndex
};

struct ICoreWebView2ContextMenuItem : IUnknown {
    static constexpr GUID iid{0x7AED49E3, 0xA93F, 0x497A, {0x81, 0x1C, 0x74, 0x9C, 0x6B, 0x6B, 0x6C, 0x65}};
    // The entry's name, the same in every language: "saveAs", "openLinkInNewWindow", ...
    virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) = 0;
    DESKVIEW_COM_SLOT(1)  // get_Label
    DESKVIEW_COM_SLOT(2)  // get_CommandId
    DESKVIEW_COM_SLOT(3)  // get_ShortcutKeyDescription
    DESKVIEW_COM_SLOT(4)  // get_Icon
    virtual HRESULT STDMETHODCALLTYPE get_Kind(ContextMenuItemKind* kind) = 0;
};

// A download about to start: where it goes (the engine proposes a path in the user's Downloads
// folder), whether it goes at all, and whether the engine shows its own download bar for it.
struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
    static constexpr GUID iid{0xE99BBE21, 0x43E9, 0x4544, {0xA7, 0x32, 0x28, 0x27, 0x64, 0xEA, 0xFA, 0x60}};
    virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

struct ICoreWebView2DownloadOperation : IUnknown {
    static constexpr GUID iid{0x3D6B6CF2, 0xAFE1, 0x44C7, {0xA9, 0x95, 0xC6, 0x51, 0x17, 0x71, 0x43, 0x36}};
    DESKVIEW_COM_SLOT(0)  // add_BytesReceivedChanged
    DESKVIEW_COM_SLOT(1)  // remove_BytesReceivedChanged
    DESKVIEW_COM_SLOT(2)  // add_EstimatedEndTimeChanged
    DESKVIEW_COM_SLOT(3)  // remove_EstimatedEndTimeChanged
    virtual HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                                       EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    DESKVIEW_COM_SLOT(7)  // get_ContentDisposition
    DESKVIEW_COM_SLOT(8)  // get_MimeType
    virtual HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* bytes) = 0;
    DESKVIEW_COM_SLOT(11)  // get_EstimatedEndTime
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(DownloadState* state) = 0;
    // COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON, which we only report.
    virtual HRESULT STDMETHODCALLTYPE get_InterruptReason(int* reason) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    static constexpr GUID iid{0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    static constexpr GUID iid{0x30D68B7D, 0x20D9, 0x4752, {0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1}};
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(WebErrorStatus* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// The answer's HTTP status, when the server gave one (0 when none came: a failure to reach it, a
// load that became a download).
struct ICoreWebView2NavigationCompletedEventArgs2 : ICoreWebView2NavigationCompletedEventArgs {
    static constexpr GUID iid{0xFDF8B738, 0xEE1E, 0x4DB2, {0xA3, 0x29, 0x8D, 0x7D, 0x7B, 0x74, 0xD7, 0x92}};
    virtual HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) = 0;
};

// Raised for main-frame navigations only (frames have an event of their own).
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    static constexpr GUID iid{0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
    DESKVIEW_COM_SLOT(3)  // get_RequestHeaders
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// Raised for a key that the engine may act on itself (with Ctrl or Alt, the function keys, ...),
// before it does; handled, neither the engine nor the page sees it (the engine stops the key
// there).
struct ICoreWebView2AcceleratorKeyPressedEventArgs : IUnknown {
    static constexpr GUID iid{0x9F760F8A, 0xFB79, 0x42BE, {0x99, 0x90, 0x7B, 0x56, 0x90, 0x0F, 0xA9, 0xC7}};
    virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(KeyEventKind* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) = 0;
    DESKVIEW_COM_SLOT(3)  // get_PhysicalKeyStatus
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// The key arguments of runtimes since 1.0.2210.55: IsBrowserAcceleratorKeyEnabled FALSE turns off
// the engine's own action for this key alone, and the key still goes on to the page. Older
// runtimes answer QueryInterface for it with E_NOINTERFACE.
struct ICoreWebView2AcceleratorKeyPressedEventArgs2 : ICoreWebView2AcceleratorKeyPressedEventArgs {
    static constexpr GUID iid{0x03B2C8C8, 0x7799, 0x4E34, {0xBD, 0x66, 0xED, 0x26, 0xAA, 0x85, 0xF2, 0xBF}};
    virtual HRESULT STDMETHODCALLTYPE get_IsBrowserAcceleratorKeyEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBrowserAcceleratorKeyEnabled(BOOL enabled) = 0;
};

// Lets an event's answer come later: the engine waits for Complete.
struct ICoreWebView2Deferral : IUnknown {
    static constexpr GUID iid{0xC10E7F7B, 0xB585, 0x46F0, {0xA6, 0x23, 0x8B, 0xEF, 0xBF, 0x3E, 0x4E, 0xE0}};
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// A page's alert, confirm, prompt or leave-page question, raised when the engine's own dialogs
// are off. Accept() answers OK (with ResultText for a prompt); not accepting is Cancel.
struct ICoreWebView2ScriptDialogOpeningEventArgs : IUnknown {
    static constexpr GUID iid{0x7390BB70, 0xABE0, 0x4843, {0x95, 0x29, 0xF1, 0x43, 0xB3, 0x1B, 0x03, 0xD6}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Kind(ScriptDialogKind* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) = 0;
    virtual HRESULT STDMETHODCALLTYPE Accept() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    static constexpr GUID iid{0x8155A9A4, 0x1474, 0x4A86, {0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA}};
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};

// What the failed process was and how it ended.
struct ICoreWebView2ProcessFailedEventArgs2 : ICoreWebView2ProcessFailedEventArgs {
    static constexpr GUID iid{0x4DAB9422, 0x46FA, 0x4C3E, {0xA5, 0xD2, 0x41, 0xD2, 0x07, 0x1D, 0x36, 0x80}};
    virtual HRESULT STDMETHODCALLTYPE get_Reason(ProcessFailedReason* reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExitCode(int* exit_code) = 0;
    // The engine's own words (English), empty when it has none.
    virtual HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) = 0;
};

// A page's window.open (or a link to a new window). The engine opens a window of its own unless
// the handler gives it a web view of ours (put_NewWindow, a web view that has not navigated yet,
// made from the same environment) or marks the request handled; with a deferral, it waits.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    static constexpr GUID iid{0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* new_window) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** new_window) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
    DESKVIEW_COM_SLOT(7)  // get_WindowFeatures
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    static constexpr GUID iid{0x453E667F, 0x12C7, 0x49D4, {0xBE, 0x6D, 0xDD, 0xBE, 0x79, 0x56, 0xF5, 0x7A}};
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    DESKVIEW_COM_SLOT(1)  // get_Response
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
    static constexpr GUID iid{0x97055CD4, 0x512C, 0x4264, {0x8B, 0x5F, 0xE3, 0xF4, 0x46, 0xCE, 0xA6, 0xA5}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
};

// Made by the environment and handed back to the engine; we call none of its methods.
struct ICoreWebView2WebResourceResponse : IUnknown {
    static constexpr GUID iid{0xAAFCC94F, 0xFA27, 0x48FD, {0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9}};
};

// ---- The browser process's end (ICoreWebView2Environment5) -----------------------------------

// COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND.
enum BrowserProcessExitKind : int { browser_process_exit_normal = 0, browser_process_exit_failed = 1 };

struct ICoreWebView2BrowserProcessExitedEventArgs : IUnknown {
    static constexpr GUID iid{0x1F00663F, 0xAF8C, 0x4782, {0x9C, 0xDD, 0xDD, 0x01, 0xC5, 0x2E, 0x34, 0xCB}};
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(BrowserProcessExitKind* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
};

struct ICoreWebView2BrowserProcessExitedEventHandler : IUnknown {
    static constexpr GUID iid{0xFA504257, 0xA216, 0x4911, {0xA8, 0x60, 0xFE, 0x88, 0x25, 0x71, 0x28, 0x61}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment* sender,
                                             ICoreWebView2BrowserProcessExitedEventArgs* args) = 0;
};

// The slots of ICoreWebView2Environment2 (5), 3 (6-7) and 4 (8) only hold their places here.
struct ICoreWebView2Environment5 : ICoreWebView2Environment {
    static constexpr GUID iid{0x319E423D, 0xE0D7, 0x4B8D, {0x92, 0x54, 0xAE, 0x94, 0x75, 0xDE, 0x9B, 0x17}};
    DESKVIEW_COM_SLOT(5)  // CreateWebResourceRequest
    DESKVIEW_COM_SLOT(6)  // CreateCoreWebView2CompositionController
    DESKVIEW_COM_SLOT(7)  // CreateCoreWebView2PointerInfo
    DESKVIEW_COM_SLOT(8)  // GetAutomationProviderForWindow
    virtual HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                               EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) = 0;
};
// Makes the settings a print of a web view takes (ICoreWebView2_16::Print).
struct ICoreWebView2Environment6 : ICoreWebView2Environment5 {
    static constexpr GUID iid{0xE59EE362, 0xACBD, 0x4857, {0x9A, 0x8E, 0xD3, 0x64, 0x4D, 0x94, 0x59, 0xA9}};
    virtual HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** settings) = 0;
};
// Its bases, which answer for the same object: a caller may ask for any of them.
inline constexpr GUID kEnvironment2Iid{0x41F3632B, 0x5EF4, 0x404F, {0xAD, 0x82, 0x2D, 0x60, 0x6C, 0x5A, 0x9A, 0x21}};
inline constexpr GUID kEnvironment3Iid{0x80A22AE3, 0xBE7C, 0x4CE2, {0xAF, 0xE1, 0x5A, 0x50, 0x05, 0x6C, 0xDE, 0xEB}};
inline constexpr GUID kEnvironment4Iid{0x20944379, 0x6DCF, 0x41D6, {0xA0, 0xA0, 0xAB, 0xC0, 0xFC, 0x50, 0xDE, 0x0D}};

// The engine library's creation entry point (exported by name): makes an environment for a
// runtime installed on the system (runtime type 0) or in a fixed folder (1), with its data in
// `user_data_folder`, and reports it to `handler` through the calling thread's message loop.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace deskview::webview2
