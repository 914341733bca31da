// Corrected clocks, the clock check against a loopback SNTP server, zones and date parsing.
#include "core/globals.h"

#include "core/globals_test_support.h"

#include "platform/os/sntp.h"
#include "platform/os/time_zone.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A UDP socket bound to 127.0.0.1 at an ephemeral port.
int BindLoopbackUdp(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// An SNTP server on 127.0.0.1 whose clock runs AheadSeconds ahead of ours; it counts requests.
class LoopbackSntpServer {
public:
    explicit LoopbackSntpServer(double aheadSeconds) : ahead_(aheadSeconds) {
        fd_ = BindLoopbackUdp(port_);
        timeval timeout{0, 50000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackSntpServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }
    int requests() const { return requests_; }

private:
    static void PutStamp(uint8_t* p, double unixSeconds) {
        const double ntp = unixSeconds + platform::os::NtpToUnixSeconds;
        const auto seconds = static_cast<uint64_t>(ntp);
        const auto fraction = static_cast<uint64_t>((ntp - std::floor(ntp)) * 4294967296.0);
        const uint64_t stamp = seconds << 32 | fraction;
        for (int i = 0; i < 8; ++i)
            p[i] = static_cast<uint8_t>(stamp >> (56 - 8 * i));
    }

    void Serve() {
        while (!stop_) {
            uint8_t packet[48];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n != 48)
                continue;
            ++requests_;
            uint8_t answer[48] = {};
            answer[0] = 0x24; // version 4, server
            answer[1] = 1;    // stratum
            std::memcpy(answer + 24, packet + 40, 8); // originate := the client's transmit stamp
            const double now =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + ahead_;
            PutStamp(answer + 32, now);
            PutStamp(answer + 40, now);
            sendto(fd_, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    double ahead_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

class ClockCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ClockCorrection = 0;
        LastClockCheck = 0;
    }
    void TearDown() override {
        ASSERT_TRUE(core::WaitForClockCheck(10000));
        ClockCorrection = 0;
        LastClockCheck = 0;
    }
    // Seconds by which NowUTC leads the computer's own clock.
    static double Lead() { return (NowUTC() - core::SystemUTC()) * core::SecondsPerDay; }
};

TEST_F(ClockCheck, ServerAheadMovesTheClockForward) {
    LoopbackSntpServer server(90);
    core::SetClockCheckServer("127.0.0.1", server.port());
    CheckTimeSynch();
    ASSERT_TRUE(core::WaitForClockCheck(10000));
    EXPECT_EQ(server.requests(), 1);
    EXPECT_NEAR(Lead(), 90, 1.0);
    EXPECT_NEAR((NowLocal() - core::UTCToLocal(core::SystemUTC())) * core::SecondsPerDay, 90, 1.0);
}

TEST_F(ClockCheck, ServerBehindNeverSetsTheClockBack) {
    LoopbackSntpServer server(-30);
    core::SetClockCheckServer("127.0.0.1", server.port());
    CheckTimeSynch();
    ASSERT_TRUE(core::WaitForClockCheck(10000));
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(ClockCorrection.load(), 0.0);
    EXPECT_NEAR(Lead(), 0, 0.01);
}

TEST_F(ClockCheck, AtMostOneQueryAnHour) {
    LoopbackSntpServer server(90);
    core::SetClockCheckServer("127.0.0.1", server.port());
    CheckTimeSynch();
    ASSERT_TRUE(core::WaitForClockCheck(10000));
    const double firstCheck = LastClockCheck;
    CheckTimeSynch(); // within the hour: nothing is sent
    ASSERT_TRUE(core::WaitForClockCheck(10000));
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(LastClockCheck.load(), firstCheck);

    LastClockCheck = NowUTC() - 59.0 / 1440;
    CheckTimeSynch();
    ASSERT_TRUE(core::WaitForClockCheck(10000));
    EXPECT_EQ(server.requests(), 1);

    LastClockCheck = NowUTC() - 61.0 / 1440;
    CheckTimeSynch();
    ASSERT_TRUE(core::WaitForClockCheck(10000));
    EXPECT_EQ(server.requests(), 2);
}

TEST_F(ClockCheck, UnreachableServerKeepsTheCorrection) {
    // A bound socket that never answers; the query gives up after its receive time-out.
    uint16_t port = 0;
    const int silent = BindLoopbackUdp(port);
    EXPECT_FALSE(platform::os::QuerySntpOffset("127.0.0.1", port, 200).has_value());
    close(silent);

    // A closed port: the query fails at once and the correction stays.
    close(BindLoopbackUdp(port));
    ClockCorrection = 10.0 / core::SecondsPerDay;
    core::SetClockCheckServer("127.0.0.1", port);
    CheckTimeSynch();
    ASSERT_TRUE(core::WaitForClockCheck(10000));
    EXPECT_DOUBLE_EQ(ClockCorrection.load(), 10.0 / core::SecondsPerDay);
}

TEST(GlobalsTime, EncodeAndDecodeDates) {
    EXPECT_DOUBLE_EQ(core::EncodeDate(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(core::EncodeDate(1970, 1, 1), core::UnixEpochDateTime);
    EXPECT_DOUBLE_EQ(core::EncodeDateTime(2022, 4, 12, 15, 40), 44663.0 + (15 * 60 + 40) / 1440.0);
    EXPECT_THROW(core::EncodeDate(2023, 2, 29), core::EConvertError);
    const core::TDateTimeParts parts = core::DecodeDateTime(core::EncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
    EXPECT_EQ(parts.Year, 2024);
    EXPECT_EQ(parts.Month, 2);
    EXPECT_EQ(parts.Day, 29);
    EXPECT_EQ(parts.Hour, 23);
    EXPECT_EQ(parts.Minute, 59);
    EXPECT_EQ(parts.Second, 59);
    EXPECT_EQ(parts.Millisecond, 999);
    EXPECT_EQ(parts.DayOfWeek, 5); // a Thursday
    EXPECT_NEAR(core::DateTimeToUnix(core::UnixToDateTime(1700000000.5)), 1700000000.5, 1e-4);
}

TEST(GlobalsTime, ZoneAbbreviationsAndMonths) {
    const std::pair<std::string, int> offsets[] = {{"pdt", -7}, {"HST", 0}, {"EST", -5}, {"akdt", -8},
                                                   {"CDT", -5}, {"UTC", 0}, {"xyz", 0}};
    for (const auto& [abbrev, hours] : offsets)
        EXPECT_EQ(TimeZoneAbbrevOffset(abbrev), hours) << abbrev;
    EXPECT_STREQ(TimeZoneAbbrevs[14], "CHST");
    EXPECT_EQ(TimeZoneHourOffsets[14], 10);
    EXPECT_EQ(TimeZoneHourOffsets[12], -10);

    EXPECT_EQ(MonthFromShortName("sep"), 9);
    EXPECT_EQ(MonthFromShortName("JAN"), 1);
    EXPECT_EQ(MonthFromShortName("Sept"), 0);
}

TEST(GlobalsTime, LocalZoneFacts) {
    const std::tuple<std::string, int, std::string> zones[] = {{"Asia/Kolkata", 5, "IST"}, {"UTC", 0, "UTC"}};
    for (const auto& [zone, hours, abbrev] : zones) {
        globalstest::EnvOverride tz("TZ", zone);
        platform::os::ReloadTimeZone();
        EXPECT_EQ(LocalUTCOffsetHours(), hours) << zone; // UTC+5:30 gives 5
        EXPECT_EQ(LocalTimeZoneAbbrev(), abbrev) << zone;
    }
    {
        globalstest::EnvOverride tz("TZ", std::string("America/New_York"));
        platform::os::ReloadTimeZone();
        const platform::os::LocalZoneFacts winter = platform::os::LocalZoneAt(1704067200); // 2024-01-01
        EXPECT_EQ(winter.Abbreviation, "EST");
        EXPECT_EQ(winter.UtcOffsetSeconds, -5 * 3600);
        EXPECT_FALSE(winter.DaylightSaving);
        EXPECT_NEAR(core::UTCToLocal(core::EncodeDateTime(2024, 1, 1, 12)), core::EncodeDateTime(2024, 1, 1, 7), 1e-9);
        EXPECT_NEAR(core::LocalToUTC(core::EncodeDateTime(2024, 7, 1, 8)), core::EncodeDateTime(2024, 7, 1, 12), 1e-9);
    }
    platform::os::ReloadTimeZone();
}

TEST(GlobalsTime, ParseDateTimeLenient) {
    EXPECT_DOUBLE_EQ(ParseDateTimeLenient("4/12/2022"), core::EncodeDate(2022, 4, 12));
    EXPECT_NEAR(ParseDateTimeLenient("4/12/2022 3:40:05 PM"), core::EncodeDateTime(2022, 4, 12, 15, 40, 5), 1e-9);
    EXPECT_NEAR(ParseDateTimeLenient("4/12/2022 15:40"), core::EncodeDateTime(2022, 4, 12, 15, 40), 1e-9);
    EXPECT_EQ(ParseDateTimeLenient("not a date"), 0.0);
    EXPECT_EQ(ParseDateTimeLenient("13/13/2022"), 0.0);
    // With a "|" the first two fields are swapped and tried again; a second failure raises.
    EXPECT_THROW(ParseDateTimeLenient("13/4/2022|x"), core::EConvertError);
    EXPECT_EQ(ParseDateTimeLenient("13|4"), 0.0);
}

} // namespace
