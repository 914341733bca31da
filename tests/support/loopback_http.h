// A loopback HTTP/1.1 server for tests of everything that downloads.
//
// It listens on 127.0.0.1 at an ephemeral port (tests run in parallel), runs each connection on a
// thread of its own and answers one request per connection ("Connection: close"). Routes match the
// path without its query. Answers come from handlers that write them piece by piece, so a test can
// send slow, stalled, chunked or cut-off bodies; ready-made routes serve files (Last-Modified, 304 on
// If-Modified-Since, Range with 206/416), fixed statuses and server-sent-event streams. Every request
// is logged with its headers, and the server counts the handlers running now and at most at once.
//
//   testsupport::TLoopbackServer server;
//   server.ServeFile("/a.txt", {.Body = "hello", .LastModified = 1700000000});
//   server.Handle("/slow", [](const auto& req, auto& out) { out.SendHead(200, {}, 10); out.Stall(); });
//   DownloadFileIfModified(server.URL("/a.txt"), path);
//   EXPECT_EQ(server.RequestsTo("/a.txt").at(0).Header("If-Modified-Since"), "");
//
// Destroying the server (or Stop) closes the listener, wakes every paused or stalled handler and
// joins all threads. WaitUntil polls a condition with a deadline, for tests of background work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

using THeaders = std::vector<std::pair<std::string, std::string>>;

struct TLoopbackRequest {
    std::string Method;
    std::string Target; // path and query as sent
    std::string Path;   // without the query
    THeaders Headers;
    std::string Body;

    // First value of the header (case ignored); empty when absent.
    std::string Header(std::string_view Name) const;
    bool HasHeader(std::string_view Name) const;
};

// Writes one answer on the connection. Write-type calls return false once the client has gone.
class TLoopbackResponder {
public:
    // Status line and headers, with "Content-Length" when ContentLength is given, else a chunked body.
    bool SendHead(int Status, const THeaders &Headers, std::optional<size_t> ContentLength);
    bool Write(std::string_view Bytes);      // body bytes of an answer with a length
    bool WriteChunk(std::string_view Bytes); // one chunk of a chunked body
    bool EndChunks();
    // A whole answer with its length ("HEAD" gets the head only).
    bool Send(int Status, std::string_view Body, const THeaders &Headers = {});
    // Sleeps; false (early) when the server stops or the client has gone.
    bool Pause(std::chrono::milliseconds Duration);
    // Sends nothing more and holds the connection until the server stops or the client leaves.
    void Stall();
    bool ClientGone() const;
    const TLoopbackRequest &Request() const { return Req; }

private:
    friend class TLoopbackServer;
    TLoopbackResponder(int Fd, const TLoopbackRequest &Req, class TLoopbackServer &Server)
        : Fd(Fd), Req(Req), Server(Server) {}
    bool SendAll(std::string_view Bytes);
    void Answered();
    int Fd;
    const TLoopbackRequest &Req;
    TLoopbackServer &Server;
    bool Failed = false;
    bool Done = false;              // no longer counted as in flight
    std::optional<size_t> BodyLeft; // body bytes still to send, for an answer with a length
};

using TLoopbackHandler = std::function<void(const TLoopbackRequest &, TLoopbackResponder &)>;

// A file served with conditional and range answers.
struct TLoopbackFile {
    std::string Body{};
    // Sent as "Last-Modified"; a request whose If-Modified-Since is at or after it gets 304.
    std::optional<std::time_t> LastModified{};
    // False: a Range header is ignored and the whole body is sent with 200.
    bool HonourRanges = true;
    std::string ContentType = "application/octet-stream";
    // Slow body: pieces of PieceSize bytes (0: all at once), each after PieceDelay.
    size_t PieceSize = 0;
    std::chrono::milliseconds PieceDelay{0};
    // Stalled body: after this many body bytes nothing more is sent and the connection stays open.
    std::optional<size_t> StallAfter{};
};

class TLoopbackServer {
public:
    TLoopbackServer();
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer &) = delete;
    TLoopbackServer &operator=(const TLoopbackServer &) = delete;

    uint16_t Port() const { return ListenPort; }
    // "http://127.0.0.1:<port>" followed by Path.
    std::string URL(std::string_view Path) const;

    // Routes (a later call for the same path replaces the earlier one). Unknown paths get 404.
    void Handle(const std::string &Path, TLoopbackHandler Handler);
    // A route for every path that starts with Prefix and has no route of its own; of several
    // matching prefixes the longest wins.
    void HandlePrefix(const std::string &Prefix, TLoopbackHandler Handler);
    void ServeFile(const std::string &Path, TLoopbackFile File);
    void ServeStatus(const std::string &Path, int Status, std::string Body = {}, THeaders Headers = {});
    // A chunked "text/event-stream" answer: each chunk after Gap; then the stream ends, or with
    // HoldOpen stays open until the client leaves or the server stops.
    void ServeEvents(const std::string &Path, std::vector<std::string> Chunks, std::chrono::milliseconds Gap,
                     bool HoldOpen);

    std::vector<TLoopbackRequest> Requests() const;
    std::vector<TLoopbackRequest> RequestsTo(std::string_view Path) const;
    int InFlight() const { return Running; }
    int MaxInFlight() const { return MaxRunning; }
    // Connections whose handler has ended.
    int Completed() const { return Finished; }

    void Stop();
    bool Stopping() const { return StopFlag; }

    // HTTP date of a Unix time ("Sun, 06 Nov 1994 08:49:37 GMT") and back (nullopt when invalid).
    static std::string HTTPDate(std::time_t Time);
    static std::optional<std::time_t> ParseHTTPDate(const std::string &Text);
    static TLoopbackHandler FileHandler(TLoopbackFile File);

private:
    friend class TLoopbackResponder;
    void AcceptLoop();
    void Serve(int Fd);
    bool WaitForStop(std::chrono::milliseconds Duration);

    int ListenFd = -1;
    uint16_t ListenPort = 0;
    std::atomic<bool> StopFlag{false};
    std::thread Acceptor;
    mutable std::mutex Lock;
    std::condition_variable StopSignal;
    std::map<std::string, TLoopbackHandler> Routes;
    std::map<std::string, TLoopbackHandler> PrefixRoutes;
    std::vector<TLoopbackRequest> Log;
    std::vector<std::thread> Connections;
    std::atomic<int> Running{0};
    std::atomic<int> MaxRunning{0};
    std::atomic<int> Finished{0};
};

// Polls Done every 5 ms until it holds (true) or Limit has passed (false).
template <class Pred> bool WaitUntil(Pred Done, std::chrono::milliseconds Limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testsupport
