/*
 * Picks close requests out of the raw X11 event stream and offers the window's id to the `take`
 * callback. The constructor resolves the two atoms that nativeEventFilter() passes to
 * closeRequestWindow() for every xcb event. The callback's answer becomes the filter's result,
 * where true keeps the event from Qt.
 */
#include "ui/app/X11CloseRequests.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace kerravine {

namespace {

// Waits for the server's answer. The 0 argument has the atom created if it does not exist yet, so
// XCB_ATOM_NONE means that the request itself failed.
uint32_t internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const uint32_t atom = reply->atom;
    // xcb allocates replies with malloc and leaves them to the caller, hence free().
    std::free(reply);
    return atom;
}

}  // namespace

X11CloseRequests::X11CloseRequests(void* connection, Take take) : take_(std::move(take)) {
    // With a null connection both atoms stay 0, and closeRequestWindow() then matches nothing.
    if (auto* c = static_cast<xcb_connection_t*>(connection)) {
        protocols_ = internAtom(c, "WM_PROTOCOLS");
        delete_ = internAtom(c, "WM_DELETE_WINDOW");
    }
}

std::optional<uint32_t> X11CloseRequests::closeRequestWindow(const void* event, uint32_t protocolsAtom,
                                                             uint32_t deleteAtom) {
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    // The top bit marks events sent by another client through SendEvent, as a window manager does.
    // Masking it turns 161 into 33, XCB_CLIENT_MESSAGE.
    if (protocolsAtom == XCB_ATOM_NONE || (generic->response_type & ~0x80) != XCB_CLIENT_MESSAGE) return std::nullopt;
    const auto* message = static_cast<const xcb_client_message_event_t*>(event);
    // data32 is the valid view of the payload only at format 32, so the format is tested first.
    if (message->format != 32 || message->type != protocolsAtom || message->data.data32[0] != deleteAtom)
        return std::nullopt;
    return message->window;
}

std::array<uint8_t, 32> X11CloseRequests::clientMessage(uint32_t window, uint32_t type, uint32_t data0) {
    static_assert(sizeof(xcb_client_message_event_t) == 32);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    message.data.data32[0] = data0;
    std::array<uint8_t, 32> bytes{};
    std::memcpy(bytes.data(), &message, sizeof message);
    return bytes;
}

bool X11CloseRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // The event type is checked before the cast in closeRequestWindow(), since other platforms
    // pass different structures through `message`.
    if (!take_ || eventType != "xcb_generic_event_t") return false;
    const std::optional<uint32_t> window = closeRequestWindow(message, protocols_, delete_);
    return window && take_(*window);
}

}  // namespace kerravine
