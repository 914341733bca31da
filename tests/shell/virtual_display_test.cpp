// The virtual display that the test run shares keeps a client that is still setting up its
// connection when the last other client leaves. A display server that resets at that moment drops
// the newcomer, and a test process that started just then "could not connect to display".
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// One counted field of the authority file: a two-byte big-endian length, then the bytes.
std::string AuthorityField(std::istream &in) {
    unsigned char size[2] = {};
    if (!in.read(reinterpret_cast<char *>(size), 2))
        return {};
    std::string field(size_t(size[0]) << 8 | size[1], '\0');
    in.read(field.data(), static_cast<std::streamsize>(field.size()));
    return field;
}

// The MIT-MAGIC-COOKIE-1 of a display number in the authority file; empty without one.
std::string DisplayCookie(const std::string &number) {
    const char *file = std::getenv("XAUTHORITY");
    std::ifstream in(file ? file : "", std::ios::binary);
    while (in) {
        in.ignore(2);       // address family
        AuthorityField(in); // address
        const std::string displayNumber = AuthorityField(in), name = AuthorityField(in), data = AuthorityField(in);
        if (in && displayNumber == number && name == "MIT-MAGIC-COOKIE-1")
            return data;
    }
    return {};
}

// The connection setup of the X protocol (little-endian, version 11.0) with the cookie.
std::string SetupRequest(const std::string &cookie) {
    const std::string name = cookie.empty() ? "" : "MIT-MAGIC-COOKIE-1";
    auto pad = [](std::string s) {
        s.resize((s.size() + 3) / 4 * 4, '\0');
        return s;
    };
    std::string r = {'l', 0, 11, 0, 0, 0};
    r += {char(name.size()), char(name.size() >> 8), char(cookie.size()), char(cookie.size() >> 8), 0, 0};
    return r + pad(name) + pad(cookie);
}

TEST(VirtualDisplay, AClientStillConnectingOutlivesTheLastClientLeaving) {
    const char *display = std::getenv("DISPLAY");
    if (!display || display[0] != ':')
        GTEST_SKIP() << "no local display";
    std::string number = display + 1;
    number = number.substr(0, number.find('.'));

    // A running client, and one that has connected but not yet sent its setup (a process slowed
    // down by a loaded machine).
    xcb_connection_t *running = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(running), 0);
    const int starting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(starting, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", number.c_str());
    ASSERT_EQ(::connect(starting, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    // The server takes the late client in; the running client leaves (the last one, unless other
    // tests are connected just now); the server notices before the late one goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xcb_disconnect(running);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string setup = SetupRequest(DisplayCookie(number));
    ASSERT_EQ(::send(starting, setup.data(), setup.size(), MSG_NOSIGNAL), ssize_t(setup.size()))
        << "the display dropped a client that was still connecting";
    char status = 0;
    EXPECT_EQ(::recv(starting, &status, 1, 0), 1) << "the display dropped a client that was still connecting";
    EXPECT_EQ(status, 1); // connection accepted
    ::close(starting);
}

} // namespace
