// A small SNTP client (RFC 4330): one query over UDP, one answer awaited.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::os {

// The server's clock minus ours, in seconds, from one request and its answer (round-trip delay
// taken out). No value when the host is not found, nothing valid arrives within TimeoutMs, or the
// answer is not a server's answer to this request. A server that sends no time (a zero transmit
// stamp) gives the offset of time 0, far in the past.
std::optional<double> QuerySntpOffset(const std::string& host, uint16_t port, int timeoutMs);

// Seconds between the NTP epoch (1900-01-01) and the Unix epoch.
constexpr double NtpToUnixSeconds = 2208988800.0;

} // namespace platform::os
