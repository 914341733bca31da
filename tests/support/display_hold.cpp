// Every test program starts on the one virtual display of the test run. A display server started
// without -noreset resets whenever its last client leaves, and drops a client that is still setting
// up its connection at that moment: a test program starting just then found no display, and Qt's
// window plugin ended it ("Could not load the Qt platform plugin xcb"). So each test program first
// connects by itself, again while the server drops it, and keeps that connection for its whole life:
// with a client of its own the server does not reset under the program's later connections, and
// closes it as the program ends.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

struct TDisplayHold {
    TDisplayHold() {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display)
            return;
        // A server that is resetting takes clients again within moments; one that is not there at
        // all is the test's own failure to report, after a minute.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        do {
            xcb_connection_t *c = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(c)) {
                held_ = c;
                return;
            }
            xcb_disconnect(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
    }
    ~TDisplayHold() {
        if (held_)
            xcb_disconnect(held_);
    }
    TDisplayHold(const TDisplayHold &) = delete;
    TDisplayHold &operator=(const TDisplayHold &) = delete;

private:
    xcb_connection_t *held_ = nullptr;
};

const TDisplayHold gDisplayHold;

} // namespace
