/*
 * Turns each setting the program puts into a record line and, for three of them, a switch in the
 * ViewState shared with the web view, which reads it when it raises messages, script dialogs or
 * failed navigations. The put_ methods differ only in the name and the field they pass to put().
 */
#include "settings.hpp"

#include <string>

namespace engine_double {

HRESULT Settings::put(const char* name, BOOL value, bool ViewState::*field) {
    return recorded_call({{"call", std::string("Settings.") + name}, {"value", value != FALSE}}, *dispatcher_,
                         state_.get(), [&] {
                             // With no field the put is recorded and changes nothing. Any nonzero
                             // BOOL counts as true.
                             if (field != nullptr) (*state_).*field = value != FALSE;
                             return S_OK;
                         });
}

HRESULT Settings::put_IsScriptEnabled(BOOL enabled) { return put("put_IsScriptEnabled", enabled); }

HRESULT Settings::put_IsWebMessageEnabled(BOOL enabled) {
    return put("put_IsWebMessageEnabled", enabled, &ViewState::web_messages_enabled);
}

HRESULT Settings::put_AreDefaultScriptDialogsEnabled(BOOL enabled) {
    return put("put_AreDefaultScriptDialogsEnabled", enabled, &ViewState::default_script_dialogs);
}

HRESULT Settings::put_IsStatusBarEnabled(BOOL enabled) { return put("put_IsStatusBarEnabled", enabled); }

HRESULT Settings::put_AreDevToolsEnabled(BOOL enabled) { return put("put_AreDevToolsEnabled", enabled); }

HRESULT Settings::put_AreHostObjectsAllowed(BOOL allowed) { return put("put_AreHostObjectsAllowed", allowed); }

HRESULT Settings::put_IsZoomControlEnabled(BOOL enabled) { return put("put_IsZoomControlEnabled", enabled); }

HRESULT Settings::put_IsBuiltInErrorPageEnabled(BOOL enabled) {
    return put("put_IsBuiltInErrorPageEnabled", enabled, &ViewState::error_page_enabled);
}

}  // namespace engine_double
