#pragma once
// The handlers registered for one event, each with the token it was given.

#include <windows.h>
#include <eventtoken.h>

#include <utility>
#include <vector>

#include "com.hpp"

namespace engine_double {

template <class Handler>
class HandlerList {
public:
    // Keeps a reference to `handler` until it is removed or the list is cleared.
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) return E_INVALIDARG;
        token->value = next_token_++;
        entries_.emplace_back(token->value, ComRef<Handler>::share(handler));
        return S_OK;
    }
    // Whether a handler had `token`; it is released either way.
    bool remove(EventRegistrationToken token) {
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
            if (entry->first == token.value) {
                // Released after it left the list: its release may call back into the list.
                const ComRef<Handler> removed = std::move(entry->second);
                entries_.erase(entry);
                return true;
            }
        }
        return false;
    }
    // The handlers as they are now: a handler may add or remove handlers while it is invoked.
    [[nodiscard]] std::vector<ComRef<Handler>> snapshot() const {
        std::vector<ComRef<Handler>> handlers;
        for (const auto& entry : entries_) handlers.push_back(entry.second);
        return handlers;
    }
    void clear() {
        std::vector<std::pair<INT64, ComRef<Handler>>> dropped;
        dropped.swap(entries_);
    }

private:
    std::vector<std::pair<INT64, ComRef<Handler>>> entries_;
    INT64 next_token_ = 1;
};

}  // namespace engine_double
