// ALT+F1 .. ALT+F24 as system-wide hot keys. Under X11 each key is grabbed on the root window through
// Qt's own connection to the X server, with and without Num Lock and Caps Lock, and a native event
// filter turns the grabbed presses into WMHotKey. Where no X server answers (Wayland, off-screen) the
// keys act only while this program has the focus: the key preview passes them on instead.
#include "shell/keyboard.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include <xcb/xcb.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace shell {

namespace {

constexpr uint32_t XK_F1 = 0xFFBE; // F1 .. F24 are consecutive keysyms
constexpr uint16_t AltMask = XCB_MOD_MASK_1;
// Num Lock (Mod2) and Caps Lock change the state bits of a press; the grab is made for each mix.
constexpr std::array<uint16_t, 4> LockMixes = {0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK,
                                               XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK};

struct TGrab {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    std::array<xcb_keycode_t, 24> keycodes{}; // 0: the keyboard has no such key
};

class THotKeyFilter : public QAbstractNativeEventFilter {
public:
    explicit THotKeyFilter(const TGrab &grab) : grab_(grab) {}
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *ev = static_cast<const xcb_generic_event_t *>(message);
        if ((ev->response_type & 0x7F) != XCB_KEY_PRESS)
            return false;
        const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(ev);
        if (key->event != grab_.root || !(key->state & AltMask))
            return false;
        for (size_t id = 0; id < grab_.keycodes.size(); ++id)
            if (grab_.keycodes[id] != 0 && grab_.keycodes[id] == key->detail) {
                WMHotKey(static_cast<int>(id));
                return true;
            }
        return false;
    }

private:
    TGrab grab_;
};

TGrab Grab;
std::unique_ptr<THotKeyFilter> Filter;
bool AppWide = false; // registered without an X server

// The key codes of F1 .. F24 from the server's keyboard map.
std::array<xcb_keycode_t, 24> FunctionKeyCodes(xcb_connection_t *c) {
    std::array<xcb_keycode_t, 24> codes{};
    const xcb_setup_t *setup = xcb_get_setup(c);
    const xcb_keycode_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    xcb_get_keyboard_mapping_reply_t *reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, static_cast<uint8_t>(count)), nullptr);
    if (!reply)
        return codes;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(reply);
    for (int i = 0; i < total; ++i) {
        const uint32_t sym = syms[i];
        if (perCode > 0 && sym >= XK_F1 && sym < XK_F1 + 24 && codes[sym - XK_F1] == 0)
            codes[sym - XK_F1] = static_cast<xcb_keycode_t>(first + i / perCode);
    }
    std::free(reply);
    return codes;
}

} // namespace

void RegisterHotKeys() {
    if (Grab.connection)
        return;
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c) {
        AppWide = true; // no X server: the key preview serves the keys inside the program
        return;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return;
    Grab.connection = c;
    Grab.root = screen->root;
    Grab.keycodes = FunctionKeyCodes(c);
    // A key that another program has grabbed already stays with it; the others are ours.
    for (size_t id = 0; id < Grab.keycodes.size(); ++id) {
        const xcb_keycode_t code = Grab.keycodes[id];
        if (code == 0)
            continue;
        std::array<xcb_void_cookie_t, LockMixes.size()> cookies{};
        for (size_t m = 0; m < LockMixes.size(); ++m)
            cookies[m] = xcb_grab_key_checked(c, 1, Grab.root, AltMask | LockMixes[m], code, XCB_GRAB_MODE_ASYNC,
                                              XCB_GRAB_MODE_ASYNC);
        bool taken = false;
        for (xcb_void_cookie_t cookie : cookies)
            if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
                taken = true;
                std::free(error);
            }
        if (taken) {
            std::fprintf(stderr, "VIZ4: ALT+F%zu is held by another program\n", id + 1);
            for (uint16_t mix : LockMixes)
                xcb_ungrab_key(c, code, Grab.root, AltMask | mix);
            Grab.keycodes[id] = 0;
        }
    }
    xcb_flush(c);
    Filter = std::make_unique<THotKeyFilter>(Grab);
    qApp->installNativeEventFilter(Filter.get());
}

void UnregisterHotKeys() {
    AppWide = false;
    if (!Grab.connection)
        return;
    if (qApp)
        qApp->removeNativeEventFilter(Filter.get());
    for (xcb_keycode_t code : Grab.keycodes)
        if (code != 0)
            for (uint16_t mix : LockMixes)
                xcb_ungrab_key(Grab.connection, code, Grab.root, AltMask | mix);
    xcb_flush(Grab.connection);
    Filter.reset();
    Grab = TGrab{};
}

bool HotKeysGlobal() {
    return Grab.connection != nullptr;
}
bool HotKeyGrabbed(int id) {
    return Grab.connection && id >= 0 && id < 24 && Grab.keycodes[size_t(id)] != 0;
}
bool HotKeysAppWide() {
    return AppWide;
}

} // namespace shell
