#include "deskview/notice_slot.hpp"

#include <utility>

#include "deskview/notice.hpp"

namespace deskview {

std::uint64_t NoticeSlot::open(Handler on_action) {
    handler_ = std::move(on_action);
    return ++serial_;
}

bool NoticeSlot::press(std::string_view url) {
    const auto button = notice_button_of(url);
    if (!button || button->serial != serial_ || !handler_) return false;
    // A copy: the handler may replace the notice, and with it itself.
    const Handler handler = handler_;
    handler(button->action);
    return true;
}

}  // namespace deskview
