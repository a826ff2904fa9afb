// X11CloseRequests: the window manager's close requests (WM_DELETE_WINDOW), heard before Qt
// handles them. Qt drops such a request for a window that a modal sheet blocks, so the main
// window's close button would do nothing while a sheet is open; `take` hears every request
// and says whether it dealt with it (then Qt never sees it).
//
//   X11CloseRequests closes(x11->connection(), [](uint32_t window) { return taken; });
//   app.installNativeEventFilter(&closes);
//
// The only place that reads xcb; GUI thread only.
#pragma once

#include <QAbstractNativeEventFilter>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace kerravine {

class X11CloseRequests : public QAbstractNativeEventFilter {
public:
    using Take = std::function<bool(uint32_t window)>;

    // `connection`: the application's xcb_connection_t; the protocol's two atoms are looked up
    // once, here.
    X11CloseRequests(void* connection, Take take);
    // With the atoms known already (tests).
    X11CloseRequests(uint32_t protocolsAtom, uint32_t deleteAtom, Take take)
        : protocols_(protocolsAtom), delete_(deleteAtom), take_(std::move(take)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The window that an xcb event asks to close, when it is WM_PROTOCOLS / WM_DELETE_WINDOW.
    static std::optional<uint32_t> closeRequestWindow(const void* event, uint32_t protocolsAtom, uint32_t deleteAtom);
    // An xcb client message of 32-bit data, as the window manager sends one (for tests).
    static std::array<uint8_t, 32> clientMessage(uint32_t window, uint32_t type, uint32_t data0);

private:
    uint32_t protocols_ = 0;
    uint32_t delete_ = 0;
    Take take_;
};

}  // namespace kerravine
