/*
 * Picks the double's own responses out of whatever a handler hands back and lays one out as fields
 * for the record.
 */
#include "response.hpp"

namespace engine_double {

ComRef<Response> Response::recognise(IUnknown* response) {
    ComRef<OwnResponse> own = query<OwnResponse>(response);
    return ComRef<Response>::share(static_cast<Response*>(own.get()));
}

Json Response::describe() const {
    Json fields;
    fields["status"] = status_;
    fields["reason"] = utf8(reason_);
    fields["headers"] = utf8(headers_);
    std::string body;
    if (content_) {
        char chunk[4096];
        // Reading moves the stream: a second describe() would carry on from its end.
        ULONG got = 0;
        while (SUCCEEDED(content_->Read(chunk, sizeof chunk, &got)) && got > 0) body.append(chunk, got);
        fields["content"] = body;
    } else {
        fields["content"] = nullptr;
    }
    return fields;
}

}  // namespace engine_double
