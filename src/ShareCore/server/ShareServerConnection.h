#pragma once

// The share server's transport, private to its source files: the event loop that is its serial
// queue, the listening socket and the accepted connections with their reads and writes. It
// knows nothing of routes: a handler answers each request with a reply value.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "server/Bonjour.h"
#include "server/HeldImage.h"
#include "server/HttpRequest.h"
#include "server/ShareReply.h"
#include "server/ShareServer.h"

namespace vusk {

class ShareConnection;

// What the transport asks of the server. Each is called on the queue.
struct ShareHandler {
    // Whether a peer with this host text is served; a peer refused is closed at once.
    std::function<bool(const std::string& hostText)> admit;
    // Looks at a request before its body is read. bodyFits is false when the body announced
    // would pass what the bodies being read may hold together. A reply refuses the body,
    // which is then never read.
    std::function<std::optional<ShareReply>(const HttpRequest& head, bool bodyFits)> screen;
    // Answers a whole request; held is the library file that the request's connection read
    // last, which the answer may use or replace.
    std::function<ShareReply(HttpRequest& request, std::string body, HeldImage& held)> answer;
};

struct ShareTransport {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::optional<asio::ip::tcp::acceptor> acceptor;
    asio::steady_timer acceptRetry{io};
    std::map<std::uint64_t, std::shared_ptr<ShareConnection>> live;
    std::uint64_t nextId = 0;
    std::unique_ptr<Bonjour> bonjour;
    std::thread thread;

    // The socket send buffer of every connection (the system doubles it for its own use).
    static constexpr int sendBuffer = 262144;

    ShareHandler handler;
    ShareServer::Limits limits;
    // Bytes that the requests being read hold together: their bodies as they have arrived and
    // what their heads hold past ShareServer::freeHead.
    std::uint64_t bodyHeld = 0;

    // What one peer address holds: its connections and the requests it is sending.
    struct Peer {
        std::size_t connections = 0;
        // Requests of the address that hold part of the budget: bodies being read, heads past
        // what a connection holds freely.
        std::size_t requests = 0;
        std::uint64_t bodyHeld = 0; // bytes they hold
        // One small body of the address is being read past the budget: the address held
        // nothing when it began.
        bool overBudget = false;
        // The large replies held in memory that its connections are sending, each counted once
        // for the address however many of them send it, with the number that do.
        std::uint64_t replyHeld = 0;
        std::map<const std::string*, std::size_t> replies;
    };
    std::map<std::string, Peer> peers;
    // Addresses with requests that hold part of the budget.
    std::size_t sendingPeers = 0;
    // Bytes of the large replies held in memory and being sent, a body that several
    // connections send counted once, with the number of connections sending each. Replies up to
    // ShareServer::smallReply are not counted: the card's are all small, and never wait for
    // room.
    std::uint64_t replyHeld = 0;
    std::map<const std::string*, std::size_t> replySenders;
    // Long heads and bodies are read here first and copied where they belong, so that a
    // connection holds no large buffer of its own while it waits.
    std::vector<char> readBuffer;

    // Makes the listening socket on every address, dual-stack where the machine has IPv6, and
    // returns the port it listens on, or the system's text when the address cannot be bound.
    // Throws ShareServer::StartError when no socket can be made at all. Called off the queue,
    // before the queue looks at the acceptor.
    std::variant<std::uint16_t, std::string> listen(std::uint16_t port);
    // Accepts the peers that wait, up to acceptsPerTurn, then waits for more.
    void acceptNext();
    static constexpr int acceptsPerTurn = 16;
    // Closes the listener; the connections go on.
    void closeListener();
    // Ends every connection.
    void closeAll();
    // Every connection lets go of the library file it holds open: the library has changed.
    void letGoOfFiles();

    // What bodies of this kind may hold together: bodies larger than a query leave the last
    // part of the budget to the small ones, so that a block write of the card finds room.
    std::uint64_t bodyCeiling(bool small) const {
        return small ? limits.bodyBudget : limits.bodyBudget - limits.bodyBudget / 16;
    }
    // Whether an address holding held may hold count more while the addresses sending bodies
    // are these many: each may hold its part of the budget once others send too.
    bool withinShare(std::uint64_t held, std::uint64_t count, std::size_t sending) const {
        if (sending <= 1)
            return true;
        const auto share = limits.bodyBudget / sending;
        return held <= share && count <= share - held;
    }
    // Whether a reply body held in memory may be sent to a peer of the address: small ones
    // always are, and so is one already being sent; a larger one when what the replies being
    // sent hold leaves room for it, or when the address stays within its part of the budget
    // and cutting replies of addresses past theirs makes the room. Those are then cut.
    bool roomForReply(const std::string& address, const std::string& body);
    // The most a reply built now for a peer of the address may hold: what is free, or what
    // roomForReply would make for it.
    std::uint64_t replyRoom(const std::string& address) const;
    void holdReply(const std::string& address, const std::string& body);
    void releaseReply(const std::string& address, const std::string& body);

    // The most live connections: the limit, or fewer when the process may open few descriptors.
    std::size_t connectionCap() const;
    // Makes room for a newcomer from the address (empty when none is known). Closes, in this
    // order: a connection of the address that holds the most, when it holds more than the
    // newcomer's would (one that never completed a request first, then one waiting for its
    // next, then one busy with a request, and among those the one that has gone longest without
    // progress); else the connection that has waited longest for its next request after a
    // reply; else one that never completed a request, of the address holding the most. A
    // connection busy with a request keeps its place against addresses that would hold as many
    // as the newcomer's. False when nothing may be closed.
    bool closeForNewcomer(const std::string& address);
    // Makes room among the address's own connections: closes the one that never completed a
    // request and has gone longest without progress, else the one that has waited longest for
    // its next request; false when all are busy with requests.
    bool closeSpareOf(const std::string& address);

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

private:
    void accept(int fd, int family, const std::string& host);
    // An address's part of the reply budget, with the address counted among those holding
    // replies.
    std::uint64_t replyShare(const std::string& address) const;
    // The replies that would be cut to free need bytes for a newcomer of the address: those of
    // addresses past their part of the budget, slowest first, each while its address is still
    // past it; with what cutting them frees. Fewer than need when no more may be cut.
    struct Cuts {
        std::vector<std::shared_ptr<ShareConnection>> replies;
        std::uint64_t freed = 0;
    };
    Cuts repliesToCut(const std::string& address, std::uint64_t need) const;
    // The connection that has waited longest for its next request after a reply, of the address
    // or of any when none is given; none when no connection waits so.
    std::shared_ptr<ShareConnection> longestIdle(const std::string* address) const;
};

class ShareConnection : public std::enable_shared_from_this<ShareConnection> {
public:
    static constexpr std::size_t largestRead = 131072;
    // The most a head's buffer holds: a head of the limit and its end.
    static constexpr std::size_t headRoom = HttpRequest::headLimit + HttpRequest::headEnd.size();
    // A request's first bytes are read into the connection's own buffer of this size: a card's
    // head, and a block write's head and body, fit in it. What a read takes past a request is
    // kept for the requests after it: where a read ends changes no answer.
    static constexpr std::size_t arrivalSize = 1024;
    // The most copied through the share's memory at once, when a file cannot be sent from
    // the page cache.
    static constexpr std::uint64_t pieceSize = 262144;
    // The most one connection sends before the others on the queue get their turn.
    static constexpr std::uint64_t bytesPerTurn = 1048576;

    ShareConnection(ShareTransport& transport, asio::ip::tcp::socket socket, std::uint64_t id,
                    std::string address);

    // Starts reading the next request.
    void receiveRequest();
    // Closes the connection and forgets it; nothing more is read or sent.
    void cancel();

    // When the connection last made progress: began to wait for a request, completed a head,
    // received body bytes or handed reply bytes on.
    std::chrono::steady_clock::time_point lastActivity() const { return lastActivity_; }
    // The peer's address, as the share counts its connections.
    const std::string& address() const { return address_; }
    // A whole request has arrived on the connection.
    bool served() const { return served_; }
    // The connection has been answered and waits for its next request, of which nothing has
    // arrived.
    bool idle() const { return !cancelled_ && served_ && state_ == State::head && head_.empty(); }
    // The large reply held in memory that the connection is sending, as the transport counts
    // it; none when it sends no such reply.
    const std::string* heldReply() const { return heldReply_; }
    // How fast the peer takes the reply held in memory: the bytes it has acknowledged per
    // second since the reply began to go out.
    double replyPace(std::chrono::steady_clock::time_point now);
    // Closes the library file kept open for the next request, if any.
    void letGoOfFile() { held_.clear(); }

private:
    enum class State { head, body, replying, lingering };
    // Where sending a file reply stands after a step: all sent, waiting for the socket to take
    // more, its turn used up, or failed.
    enum class Sending { done, wait, yield, fail };

    void readSome();
    void onReadable();
    // What was read: data and count, and whether the peer has sent all it will.
    void take(const char* data, std::size_t count, bool peerDone);
    void takeHead(const char* data, std::size_t count, bool peerDone);
    void takeBody(const char* data, std::size_t count, bool peerDone);
    void deliver();
    // Writes the reply to the request, then reads the next request or closes.
    void reply(const HttpRequest& req, ShareReply reply);
    // Sends the head and the body held in memory, as fast as the socket takes them; then reads
    // the next request or closes.
    void sendMessage(std::string head, std::shared_ptr<const std::string> body, bool close);
    // Sends the head, then count bytes of the open file from offset, as fast as the socket
    // takes them; then reads the next request or closes.
    void sendFile(std::string head, OpenFile file, std::uint64_t offset, std::uint64_t count,
                  bool close);
    void pump();
    Sending sendHead();
    Sending sendBody(std::uint64_t& turn);
    void waitWritable();
    // The bytes handed to the system that the peer has not acknowledged yet; none when the
    // system does not say.
    std::optional<std::uint64_t> unacknowledged();
    // The reply waits for room in the socket and the peer has acknowledged bytes since the
    // share last looked: it reads, however slowly.
    bool peerTookBytes();
    // Bytes of a reply were handed on.
    void sent(std::uint64_t count);
    void finish();
    void linger();
    // Counts count more body bytes as held; false, counting nothing, when they do not fit.
    bool holdBody(std::size_t count);
    // Counts what the request's head holds now, weight bytes, of which all past
    // ShareServer::freeHead hold part of the budget; false, counting no more, when that part does
    // not fit.
    bool holdHead(std::size_t weight);
    void releaseHead();
    // Bytes read and not yet taken by a request: those of the requests that came with the
    // last one, or of the head being read.
    std::size_t unread() const { return head_.size() - headAt_; }
    // What the bytes kept for the next requests hold while a request is answered: the buffer
    // they are in.
    std::size_t pendingWeight() const { return unread() > 0 ? head_.capacity() : 0; }
    // Lets go of every byte read for requests.
    void dropHead() {
        head_ = {};
        headAt_ = 0;
        headScanned_ = 0;
    }
    // The request holds part of the budget from now on / no longer.
    void enlist();
    void delist();
    // Refuses the head for want of memory before it is whole: 503, then the connection ends.
    void refuseUnheld();
    // The request's body is being read from here on; overBudget when it is its address's one
    // small body that may pass the budget.
    void beginBody(bool overBudget);
    void releaseBody();
    // Refuses the head before its body: the reply, then the connection ends.
    void refuseHead(const HttpRequest& req, ShareReply refusal);
    // Refuses the body being read, for want of memory: the rest of it is never read.
    void refuseBody();
    void releaseReply();
    // The connection ends when it makes no progress for this long from now, unless the
    // deadline is set again or cleared first.
    void armDeadline(std::chrono::steady_clock::duration after);
    void clearDeadline();
    void setTimer(std::chrono::steady_clock::time_point at);
    // The timer has fired: ends the connection at its deadline, and looks at a waiting reply's
    // progress before it.
    void onTimer();
    // How often a reply waiting for room in the socket looks at what its peer acknowledged: a
    // reply that makes no progress is cut at most this long after the idle time.
    std::chrono::steady_clock::duration lookInterval() const;
    // Runs a step of this connection; a step that throws ends this connection only.
    template <typename Step> void guarded(Step step);

    ShareTransport& transport_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer deadline_;
    std::chrono::steady_clock::time_point deadlineAt_ =
        std::chrono::steady_clock::time_point::max();
    std::optional<std::chrono::steady_clock::time_point> timerAt_; // when the timer set fires
    std::uint64_t id_;
    std::string address_;
    std::string peer_; // the peer's address as requests carry it
    bool cancelled_ = false;
    bool served_ = false;
    State state_ = State::head;
    std::chrono::steady_clock::time_point lastActivity_;

    // A request's first bytes, or a short body's, are read here as they arrive: the read waits
    // for them itself, where a wait for the socket would have the system watch it anew each
    // time.
    std::array<char, arrivalSize> arrival_;
    // Bytes read for the request head, and after it those of the requests that came with it;
    // the ones before headAt_ belong to requests already taken.
    std::string head_;
    std::size_t headAt_ = 0;
    std::size_t headScanned_ = 0; // where the search for the head's end goes on, from headAt_
    std::uint64_t headHeld_ = 0;  // the head's share of the body budget
    std::optional<HttpRequest> reading_; // head parsed, its body still arriving
    std::string body_;                   // the body bytes that have arrived
    std::uint64_t bodyLength_ = 0;
    bool smallBody_ = false;
    std::uint64_t bodyHeld_ = 0;                      // this body's share of the body budget
    bool inBody_ = false;                             // counted among its address's bodies
    bool overBudget_ = false;                         // may pass the budget, being small
    std::chrono::steady_clock::time_point lingerEnd_; // when lingering ends, whatever arrives
    // The bytes the peer had not acknowledged when the reply last waited for room in the
    // socket, or when the share last saw it take some; none while the reply goes out.
    std::optional<std::uint64_t> waitingFrom_;

    bool closeAfterReply_ = false;
    std::string outHead_;
    std::shared_ptr<const std::string> outBody_; // a body held in memory
    const std::string* heldReply_ = nullptr;     // outBody_, when counted in the reply budget
    std::chrono::steady_clock::time_point replyBegan_;
    std::size_t headSent_ = 0; // of outHead_
    std::vector<char> piece_;  // one piece of a file being copied
    bool copyPieces_ = false;  // the file's pages cannot be sent directly
    bool progressed_ = false;  // since the deadline was last set
    OpenFile file_;
    HeldImage held_; // the library file read last, for the next request
    std::uint64_t fileOffset_ = 0;
    std::uint64_t remaining_ = 0; // of the file's range, or of the body held in memory
};

} // namespace vusk
