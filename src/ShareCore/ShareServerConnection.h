#pragma once

// The share server's transport, private to its source files: the event loop that is its serial
// queue, the listening socket and the accepted connections with their reads and writes.

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "Bonjour.h"
#include "ShareServer.h"

namespace vusk {

struct ShareServer::Transport {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::optional<asio::ip::tcp::acceptor> acceptor;
    asio::steady_timer acceptRetry{io};
    std::map<std::uint64_t, std::shared_ptr<Connection>> live;
    std::uint64_t nextId = 0;
    std::unique_ptr<Bonjour> bonjour;
    std::thread thread;

    bool onQueue() { return io.get_executor().running_in_this_thread(); }

    // Runs the work on the queue and waits for it; runs it at once when already on the queue.
    template <typename Work> auto runOnQueue(Work work) -> decltype(work()) {
        if (onQueue() || !thread.joinable())
            return work();
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }
};

class ShareServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    static constexpr std::size_t largestRead = 131072;
    static constexpr std::size_t pieceSize = 262144;

    Connection(ShareServer& server, asio::ip::tcp::socket socket, std::uint64_t id);
    ~Connection();

    // Starts reading the next request with an empty buffer.
    void receiveRequest();
    // Sends one message, then reads the next request or closes.
    void sendMessage(std::string head, std::string body, bool close);
    // Sends the head, then count bytes of the open file from offset, piece by piece.
    void sendFile(std::string head, int fd, std::uint64_t offset, std::uint64_t count, bool close);
    // Closes the connection and forgets it; nothing more is read or sent.
    void cancel();

private:
    void readSome();
    void onRead(const asio::error_code& error, std::size_t count);
    void pump();
    void finish();
    void closeFile();

    ShareServer& server_;
    asio::ip::tcp::socket socket_;
    std::uint64_t id_;
    bool cancelled_ = false;

    std::string buffer_;                 // bytes read for the request being read
    std::vector<char> chunk_;            // one read from the socket, or one piece of a file
    std::optional<HttpRequest> reading_; // head parsed, its body still arriving
    std::size_t bodyStart_ = 0;
    std::uint64_t bodyLength_ = 0;

    bool closeAfterReply_ = false;
    std::string outHead_;
    std::string outBody_;
    int fd_ = -1;
    std::uint64_t fileOffset_ = 0;
    std::uint64_t remaining_ = 0;
};

} // namespace vusk
