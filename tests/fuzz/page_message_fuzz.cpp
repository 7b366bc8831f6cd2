// libFuzzer target: whatever bytes a page sends, decoding them must neither crash nor accept a
// message that is not of the wire format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "deskview/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (const auto message = deskview::decode_message(raw)) {
        if (message->command.empty() || !message->args.is_object()) std::abort();
    }
    return 0;
}
