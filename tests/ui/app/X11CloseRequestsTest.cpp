// The window manager's close request is recognised among xcb events and handed on; the
// answer decides whether Qt still sees it.
#include "ui/app/X11CloseRequests.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <vector>

namespace kerravine {
namespace {

constexpr uint32_t kProtocols = 301;
constexpr uint32_t kDelete = 302;
constexpr uint32_t kTakeFocus = 303;

TEST(X11CloseRequests, OnlyWmDeleteWindowReachesTheHandlerWhichDecides) {
    std::vector<uint32_t> heard;
    bool take = true;
    X11CloseRequests filter(kProtocols, kDelete, [&](uint32_t window) {
        heard.push_back(window);
        return take;
    });
    const QByteArray xcb("xcb_generic_event_t");
    auto deliver = [&](std::array<uint8_t, 32> event, const QByteArray& type) {
        return filter.nativeEventFilter(type, event.data(), nullptr);
    };

    EXPECT_TRUE(deliver(X11CloseRequests::clientMessage(0x400006, kProtocols, kDelete), xcb));
    take = false;
    EXPECT_FALSE(deliver(X11CloseRequests::clientMessage(0x400007, kProtocols, kDelete), xcb));
    EXPECT_EQ(heard, (std::vector<uint32_t>{0x400006, 0x400007}));

    // Other protocol messages, other client messages, other event kinds, other systems.
    EXPECT_FALSE(deliver(X11CloseRequests::clientMessage(0x400006, kProtocols, kTakeFocus), xcb));
    EXPECT_FALSE(deliver(X11CloseRequests::clientMessage(0x400006, kTakeFocus, kDelete), xcb));
    auto keyPress = X11CloseRequests::clientMessage(0x400006, kProtocols, kDelete);
    keyPress[0] = 2;  // XCB_KEY_PRESS
    EXPECT_FALSE(deliver(keyPress, xcb));
    auto sent = X11CloseRequests::clientMessage(0x400008, kProtocols, kDelete);
    sent[0] |= 0x80;  // sent by another client (the window manager): still a request
    EXPECT_FALSE(deliver(sent, xcb));
    EXPECT_FALSE(deliver(X11CloseRequests::clientMessage(0x400006, kProtocols, kDelete), "windows_generic_MSG"));
    EXPECT_EQ(heard, (std::vector<uint32_t>{0x400006, 0x400007, 0x400008}));

    // Without a connection no atom is known and nothing is taken.
    X11CloseRequests none(nullptr, [&](uint32_t) { return true; });
    EXPECT_FALSE(none.nativeEventFilter(xcb, X11CloseRequests::clientMessage(1, 0, 0).data(), nullptr));
}

}  // namespace
}  // namespace kerravine
