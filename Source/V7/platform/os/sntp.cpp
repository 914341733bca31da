#include "platform/os/sntp.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform::os {

namespace {

constexpr size_t PacketSize = 48;
constexpr int OriginateOffset = 24;
constexpr int ReceiveOffset = 32;
constexpr int TransmitOffset = 40;

double UnixNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// 64-bit NTP stamp: seconds since 1900 and a binary fraction.
uint64_t ToNtpStamp(double unixSeconds) {
    const double ntp = unixSeconds + NtpToUnixSeconds;
    const double whole = std::floor(ntp);
    const auto seconds = static_cast<uint64_t>(whole) & 0xFFFFFFFFull;
    const auto fraction = static_cast<uint64_t>((ntp - whole) * 4294967296.0) & 0xFFFFFFFFull;
    return (seconds << 32) | fraction;
}

double FromNtpStamp(uint64_t stamp) {
    if (stamp == 0)
        return -NtpToUnixSeconds; // no time given: time 0 of the NTP scale
    double seconds = static_cast<double>(stamp >> 32);
    // Stamps with the top bit clear belong to the era that starts in 2036.
    if ((stamp >> 63) == 0)
        seconds += 4294967296.0;
    return seconds + static_cast<double>(stamp & 0xFFFFFFFFull) / 4294967296.0 - NtpToUnixSeconds;
}

uint64_t ReadStamp(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | p[i];
    return value;
}

void WriteStamp(uint8_t* p, uint64_t value) {
    for (int i = 7; i >= 0; --i, value >>= 8)
        p[i] = static_cast<uint8_t>(value & 0xFF);
}

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

std::optional<double> QuerySntpOffset(const std::string& host, uint16_t port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return std::nullopt;
    Socket sock;
    for (addrinfo* a = found; a; a = a->ai_next) {
        sock.fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (sock.fd < 0)
            continue;
        // Connected, so only datagrams from the server itself arrive.
        if (connect(sock.fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        close(sock.fd);
        sock.fd = -1;
    }
    freeaddrinfo(found);
    if (sock.fd < 0)
        return std::nullopt;

    timeval timeout{};
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_usec = (timeoutMs % 1000) * 1000;
    setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    std::array<uint8_t, PacketSize> request{};
    request[0] = 0x23; // no leap warning, version 4, client
    const double sentAt = UnixNow();
    const uint64_t sentStamp = ToNtpStamp(sentAt);
    WriteStamp(request.data() + TransmitOffset, sentStamp);
    if (send(sock.fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
        return std::nullopt;

    std::array<uint8_t, 512> answer{};
    ssize_t received;
    do {
        received = recv(sock.fd, answer.data(), answer.size(), 0);
    } while (received < 0 && errno == EINTR);
    const double arrivedAt = UnixNow();
    if (received < static_cast<ssize_t>(PacketSize))
        return std::nullopt;
    if ((answer[0] & 0x07) != 4 || ReadStamp(answer.data() + OriginateOffset) != sentStamp)
        return std::nullopt;

    const double serverReceived = FromNtpStamp(ReadStamp(answer.data() + ReceiveOffset));
    const double serverSent = FromNtpStamp(ReadStamp(answer.data() + TransmitOffset));
    return ((serverReceived - sentAt) + (serverSent - arrivedAt)) / 2.0;
}

} // namespace platform::os
