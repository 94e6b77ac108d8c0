#include "server/ShareServerConnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/buffer.hpp>

namespace vusk {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

ShareConnection::ShareConnection(ShareTransport& transport, asio::ip::tcp::socket socket,
                                 std::uint64_t id, std::string address)
    : transport_(transport), socket_(std::move(socket)), deadline_(transport.io), id_(id),
      address_(std::move(address)), lastActivity_(Clock::now()) {
    transport_.peers[address_].connections += 1;
    // Reads take what is there once the socket is readable, and never wait inside the queue.
    asio::error_code ignored;
    socket_.non_blocking(true, ignored);
    // Requests carry the address as the share counts what its peers hold, so that their
    // replies are counted against the same address.
    peer_ = address_;
}

template <typename Step> void ShareConnection::guarded(Step step) {
    try {
        step();
    } catch (...) {
        // Whatever went wrong belongs to this peer's request: the share goes on without it.
        cancel();
    }
}

bool ShareConnection::holdBody(std::size_t count) {
    auto& peer = transport_.peers[address_];
    if (!overBudget_) {
        const auto ceiling = transport_.bodyCeiling(smallBody_);
        if (transport_.bodyHeld > ceiling || count > ceiling - transport_.bodyHeld)
            return false;
        if (!transport_.withinShare(peer.bodyHeld, count, transport_.sendingPeers))
            return false;
    }
    transport_.bodyHeld += count;
    peer.bodyHeld += count;
    bodyHeld_ += count;
    return true;
}

void ShareConnection::enlist() {
    if (transport_.peers[address_].requests++ == 0)
        transport_.sendingPeers += 1;
}

void ShareConnection::delist() {
    if (--transport_.peers[address_].requests == 0)
        transport_.sendingPeers -= 1;
}

bool ShareConnection::holdHead(std::size_t weight) {
    const std::uint64_t counted =
        weight > ShareServer::freeHead ? weight - ShareServer::freeHead : 0;
    auto& peer = transport_.peers[address_];
    if (counted > headHeld_) {
        // A head holds the budget as a small body does, within its address's part of it; the
        // card's heads never come near this.
        const auto more = counted - headHeld_;
        const auto ceiling = transport_.bodyCeiling(true);
        const auto sending = transport_.sendingPeers + (peer.requests == 0 ? 1 : 0);
        if (transport_.bodyHeld > ceiling || more > ceiling - transport_.bodyHeld ||
            !transport_.withinShare(peer.bodyHeld, more, sending))
            return false;
        if (headHeld_ == 0)
            enlist();
        transport_.bodyHeld += more;
        peer.bodyHeld += more;
    } else {
        const auto less = headHeld_ - counted;
        transport_.bodyHeld -= less;
        peer.bodyHeld -= less;
        if (headHeld_ > 0 && counted == 0)
            delist();
    }
    headHeld_ = counted;
    return true;
}

void ShareConnection::releaseHead() {
    holdHead(0);
}

void ShareConnection::beginBody(bool overBudget) {
    auto& peer = transport_.peers[address_];
    enlist();
    inBody_ = true;
    overBudget_ = overBudget;
    if (overBudget)
        peer.overBudget = true;
}

void ShareConnection::releaseBody() {
    if (!inBody_)
        return;
    auto& peer = transport_.peers[address_];
    transport_.bodyHeld -= bodyHeld_;
    peer.bodyHeld -= bodyHeld_;
    bodyHeld_ = 0;
    delist();
    if (overBudget_)
        peer.overBudget = false;
    inBody_ = false;
    overBudget_ = false;
}

void ShareConnection::refuseBody() {
    releaseBody();
    body_ = {};
    HttpRequest req = std::move(*reading_);
    reading_.reset();
    closeAfterReply_ = true;
    state_ = State::replying;
    // The route's own refusal, if it has one by now, else 503.
    auto refusal = transport_.handler.screen(req, false);
    if (!refusal) {
        cancel();
        return;
    }
    reply(req, std::move(*refusal));
}

void ShareConnection::releaseReply() {
    if (heldReply_)
        transport_.releaseReply(address_, *heldReply_);
    heldReply_ = nullptr;
    outBody_.reset();
}

void ShareConnection::cancel() {
    if (cancelled_)
        return;
    cancelled_ = true;
    file_.reset();
    held_.clear();
    releaseBody();
    releaseHead();
    releaseReply();
    dropHead();
    body_ = {};
    if (const auto peer = transport_.peers.find(address_);
        peer != transport_.peers.end() && --peer->second.connections == 0)
        transport_.peers.erase(peer);
    asio::error_code ignored;
    deadline_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    auto self = shared_from_this(); // the table may hold the last reference
    transport_.live.erase(id_);
}

void ShareConnection::armDeadline(Clock::duration after) {
    deadlineAt_ = Clock::now() + after;
    // Setting and cancelling a system timer for every request costs more than the request: the
    // timer that runs already looks at the deadline when it fires, and is set anew only for a
    // deadline that comes before it.
    if (timerAt_ && *timerAt_ <= deadlineAt_)
        return;
    setTimer(deadlineAt_);
}

void ShareConnection::clearDeadline() {
    deadlineAt_ = Clock::time_point::max();
}

void ShareConnection::setTimer(Clock::time_point at) {
    timerAt_ = at;
    deadline_.expires_at(at);
    deadline_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (error || self->cancelled_)
            return; // set anew, or the connection has ended
        self->timerAt_.reset();
        self->guarded([&] { self->onTimer(); });
    });
}

void ShareConnection::onTimer() {
    if (deadlineAt_ == Clock::time_point::max())
        return;
    const auto now = Clock::now();
    // What the peer acknowledged since the last look is progress made since then: the reply's
    // time starts anew from this look, which comes at most lookInterval() after the progress.
    // Looked at only when the deadline came, progress made just after the reply began to wait
    // (the peer's system taking in what its buffers hold, while the peer itself reads nothing)
    // would give the reply its whole time once more.
    if (peerTookBytes()) {
        lastActivity_ = now;
        deadlineAt_ = now + transport_.limits.idle;
    }
    if (now >= deadlineAt_) {
        cancel();
        return;
    }
    setTimer(waitingFrom_ ? std::min(deadlineAt_, now + lookInterval()) : deadlineAt_);
}

Clock::duration ShareConnection::lookInterval() const {
    return std::max<Clock::duration>(transport_.limits.idle / 64, std::chrono::milliseconds(1));
}

std::optional<std::uint64_t> ShareConnection::unacknowledged() {
    int queued = 0;
    if (::ioctl(socket_.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(queued);
}

double ShareConnection::replyPace(Clock::time_point now) {
    if (!outBody_)
        return 0;
    const auto handed = headSent_ + (outBody_->size() - remaining_);
    const auto waiting = std::min<std::uint64_t>(handed, unacknowledged().value_or(0));
    const std::chrono::duration<double> age = now - replyBegan_;
    // A reply that began this very moment has had no time to show its pace: it counts as
    // taking what it has taken in a millisecond.
    return static_cast<double>(handed - waiting) / std::max(age.count(), 0.001);
}

bool ShareConnection::peerTookBytes() {
    // A reply waits for room in the socket: the peer may be reading it all along, slowly, out of
    // what the system holds for it, while the share has handed nothing more. What it has taken
    // since the share last looked is progress too.
    if (state_ != State::replying || !waitingFrom_)
        return false;
    const auto now = unacknowledged();
    if (!now || *now >= *waitingFrom_)
        return false;
    waitingFrom_ = now;
    return true;
}

void ShareConnection::receiveRequest() {
    if (cancelled_)
        return;
    state_ = State::head;
    // What the last request and its reply held goes now: a kept-alive connection waits with
    // empty hands, but for the bytes of the requests that came with the last one.
    headScanned_ = 0;
    holdHead(pendingWeight());
    reading_.reset();
    body_ = {};
    bodyLength_ = 0;
    outHead_ = {};
    releaseReply();
    piece_ = {};
    closeAfterReply_ = false;
    // A peer's standing is when it began to wait: trickling a head does not renew it.
    lastActivity_ = Clock::now();
    // The whole head must arrive within the time, however slowly its bytes come. A kept-alive
    // connection that has been served waits for its next request as long as the peer likes:
    // the card keeps one open while a disk is mounted. Its time starts with the head's first
    // byte.
    if (served_ && unread() == 0)
        clearDeadline();
    else
        armDeadline(transport_.limits.idle);
    if (unread() > 0) {
        // The next request came with the last one: it is read from what is held, in a turn of
        // its own, so that a peer's many requests in one write neither deepen the stack nor
        // keep the others waiting.
        asio::post(transport_.io, [self = shared_from_this()] {
            if (!self->cancelled_)
                self->guarded([&] { self->takeHead(nullptr, 0, false); });
        });
        return;
    }
    readSome();
}

void ShareConnection::readSome() {
    if (cancelled_)
        return;
    // A new request's head, and the rest of a body that fits, are read straight into the
    // connection's own buffer when they arrive. Longer heads and bodies wait for the socket and
    // are then read into the shared buffer in large pieces.
    const auto missing = state_ == State::body ? bodyLength_ - body_.size() : 0;
    const bool arriving = (state_ == State::head && unread() == 0) ||
                          (state_ == State::body && missing <= arrival_.size());
    if (arriving) {
        // A body's read stops at its end: what follows is the next request's, read in its turn.
        const auto want =
            state_ == State::body ? static_cast<std::size_t>(missing) : arrival_.size();
        socket_.async_read_some(
            asio::buffer(arrival_.data(), want),
            [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                if (self->cancelled_)
                    return;
                self->guarded([&] {
                    if (error && error != asio::error::eof)
                        self->cancel();
                    else
                        self->take(self->arrival_.data(), count, error == asio::error::eof);
                });
            });
        return;
    }
    socket_.async_wait(asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this()](const asio::error_code& error) {
                           if (self->cancelled_)
                               return;
                           self->guarded([&] {
                               if (error)
                                   self->cancel();
                               else
                                   self->onReadable();
                           });
                       });
}

void ShareConnection::onReadable() {
    auto& buffer = transport_.readBuffer;
    if (buffer.size() < largestRead)
        buffer.resize(largestRead);
    // A head is read no further than its limit, so the buffer it grows in stays within it, and
    // a body no further than its end: the bytes after it are the next request's.
    auto want = largestRead;
    if (state_ == State::head)
        want = std::min(want, headRoom - unread());
    else if (state_ == State::body)
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, bodyLength_ - body_.size()));
    asio::error_code error;
    const auto count = socket_.read_some(asio::buffer(buffer.data(), want), error);
    if (error == asio::error::would_block || error == asio::error::try_again ||
        error == asio::error::interrupted) {
        readSome();
        return;
    }
    const bool peerDone = error == asio::error::eof;
    if (error && !peerDone) {
        cancel();
        return;
    }
    take(buffer.data(), count, peerDone);
}

void ShareConnection::take(const char* data, std::size_t count, bool peerDone) {
    if (state_ == State::lingering) {
        if (peerDone) {
            cancel();
            return;
        }
        // Each arrival renews the wait for the next, up to the end of lingering.
        if (count > 0) {
            const auto left = lingerEnd_ - Clock::now();
            if (left <= Clock::duration::zero()) {
                cancel();
                return;
            }
            armDeadline(std::min<Clock::duration>(transport_.limits.lingerQuiet, left));
        }
        readSome();
        return;
    }
    if (state_ == State::head)
        takeHead(data, count, peerDone);
    else
        takeBody(data, count, peerDone);
}

void ShareConnection::takeHead(const char* data, std::size_t count, bool peerDone) {
    if (peerDone && unread() == 0) {
        cancel();
        return;
    }
    if (served_ && unread() == 0 && count > 0)
        armDeadline(transport_.limits.idle);
    if (count > 0) {
        // The bytes of the requests already answered go before more are added.
        if (headAt_ > 0) {
            head_.erase(0, headAt_);
            headAt_ = 0;
        }
        if (const auto need = head_.size() + count; need > head_.capacity()) {
            // The buffer grows by doubling, but never past the limit, and what it holds past
            // ShareServer::freeHead must fit in the budget.
            const auto grown = std::min(std::max(need, 2 * head_.capacity()), headRoom);
            if (!holdHead(grown)) {
                refuseUnheld();
                return;
            }
            std::string bigger;
            bigger.reserve(grown);
            bigger.append(head_);
            head_.swap(bigger);
        }
        head_.append(data, count);
    }
    const auto bytes = std::string_view(head_).substr(headAt_);
    auto reading = HttpRequest::read(bytes, headScanned_);
    switch (reading.progress) {
    case HttpRequest::Progress::incompleteHead:
        headScanned_ = reading.resumeAt;
        if (peerDone)
            cancel();
        else
            readSome();
        return;
    case HttpRequest::Progress::headTooLong:
        // Nothing of it is read, answered or logged.
        cancel();
        return;
    case HttpRequest::Progress::incompleteBody:
    case HttpRequest::Progress::complete:
        break;
    }
    // What came after the head: the body's first bytes, then the next requests' bytes, which
    // are kept for their turn.
    const auto after = bytes.substr(reading.bodyStart);
    const auto start = after.substr(
        0, static_cast<std::size_t>(std::min<std::uint64_t>(after.size(), reading.bodyLength)));
    const bool pending = start.size() < after.size();
    // From here on the head holds what its parsed form does, until its reply goes out, and the
    // buffer what it keeps for the next requests; the bytes the head was read from go with this
    // step.
    const bool headFits = holdHead(reading.request->footprint() + (pending ? head_.capacity() : 0));
    // A body that the handler refuses is never read, so the connection cannot carry another
    // request. Only what bodies hold counts, not what they announce: peers that announce large
    // bodies and trickle them hold next to nothing. A small body must fit whole in what is left;
    // a larger one needs room to start, and is refused later if it runs out of it.
    // Among peer addresses the budget is shared: once others send bodies too, an address may
    // hold only its part. An address that holds nothing may always send one small body, past
    // the budget if it must: whatever other addresses hold, the card's block write goes in.
    // What passes the budget is bounded by one small body per address. A head that holds more
    // than fits is refused as a body would be.
    auto& transport = transport_;
    const bool small = reading.bodyLength <= ShareServer::maxQueryBody;
    const auto ceiling = transport.bodyCeiling(small);
    const auto& peer = transport.peers[address_];
    const auto sending = transport.sendingPeers + (peer.requests == 0 ? 1 : 0);
    const bool overBudget =
        small && reading.bodyLength > 0 && peer.bodyHeld == 0 && !peer.overBudget;
    const bool fits =
        headFits &&
        (reading.bodyLength == 0 || overBudget ||
         (transport.bodyHeld < ceiling &&
          (!small || reading.bodyLength <= ceiling - transport.bodyHeld) &&
          transport.withinShare(peer.bodyHeld, small ? reading.bodyLength : 1, sending)));
    if (auto refusal = transport.handler.screen(*reading.request, fits)) {
        refuseHead(*reading.request, std::move(*refusal));
        return;
    }
    lastActivity_ = Clock::now();
    reading_ = std::move(reading.request);
    bodyLength_ = reading.bodyLength;
    smallBody_ = small;
    beginBody(overBudget);
    state_ = State::body;
    if (!holdBody(start.size())) {
        dropHead();
        refuseBody();
        return;
    }
    body_.assign(start);
    if (pending) {
        headAt_ += reading.bodyStart + start.size();
        headScanned_ = 0;
    } else {
        dropHead();
    }
    if (body_.size() < bodyLength_) {
        if (peerDone) {
            cancel();
            return;
        }
        // From here on the deadline is for the body's next bytes.
        armDeadline(transport.limits.idle);
        readSome();
        return;
    }
    deliver();
}

void ShareConnection::takeBody(const char* data, std::size_t count, bool peerDone) {
    const auto missing = bodyLength_ - body_.size();
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(count, missing));
    if (!holdBody(take)) {
        refuseBody();
        return;
    }
    body_.append(data, take);
    if (body_.size() < bodyLength_) {
        if (peerDone) {
            cancel();
            return;
        }
        if (count > 0) {
            lastActivity_ = Clock::now();
            armDeadline(transport_.limits.idle);
        }
        readSome();
        return;
    }
    deliver();
}

void ShareConnection::refuseUnheld() {
    // Answered as any refused head, though nothing of it is read: the route refuses it for its
    // fault alone.
    HttpRequest unheld;
    unheld.fault = 503;
    if (auto refusal = transport_.handler.screen(unheld, true))
        refuseHead(unheld, std::move(*refusal));
    else
        cancel();
}

void ShareConnection::refuseHead(const HttpRequest& req, ShareReply refusal) {
    closeAfterReply_ = true;
    state_ = State::replying;
    dropHead();
    reply(req, std::move(refusal));
}

void ShareConnection::deliver() {
    state_ = State::replying;
    served_ = true;
    HttpRequest req = std::move(*reading_);
    req.peer = peer_;
    reading_.reset();
    std::string body = std::move(body_);
    body_ = {};
    auto answer = transport_.handler.answer(req, std::move(body), held_);
    // The handler has taken what it needed from the body; its bytes no longer count.
    releaseBody();
    if (answer.later) {
        // The reply comes when it is there; the connection reads nothing meanwhile. The share is
        // the one that takes its time: the peer is not held to the time without progress until
        // its reply begins to go out.
        clearDeadline();
        const auto later = std::move(answer.later);
        later([self = shared_from_this(), req](ShareReply settled) {
            if (!self->cancelled_)
                self->guarded([&] { self->reply(req, std::move(settled)); });
        });
        return;
    }
    reply(req, std::move(answer));
}

void ShareConnection::reply(const HttpRequest& req, ShareReply reply) {
    // The request has been answered: what its head holds no longer counts, but for the next
    // requests' bytes.
    holdHead(pendingWeight());
    if (reply.drop) {
        cancel();
        return;
    }
    auto head = reply.head(req);
    const bool close = reply.closes(req);
    if (!reply.sendsBody(req)) {
        sendMessage(std::move(head), {}, close);
        return;
    }
    if (reply.file && reply.file->open.isOpen()) {
        const auto range = reply.file->range;
        sendFile(std::move(head), std::move(reply.file->open), range.start, range.length, close);
        return;
    }
    sendMessage(std::move(head), std::move(reply.body), close);
}

void ShareConnection::sendMessage(std::string head, std::shared_ptr<const std::string> body,
                                  bool close) {
    if (cancelled_)
        return;
    state_ = State::replying;
    closeAfterReply_ = closeAfterReply_ || close;
    outHead_ = std::move(head);
    headSent_ = 0;
    releaseReply();
    file_.reset();
    outBody_ = std::move(body);
    remaining_ = 0;
    if (outBody_) {
        remaining_ = outBody_->size();
        if (outBody_->size() > ShareServer::smallReply) {
            heldReply_ = outBody_.get();
            transport_.holdReply(address_, *heldReply_);
            replyBegan_ = Clock::now();
        }
    }
    // Sent as a file is, as fast as the peer takes it: the time without progress starts anew
    // with every byte handed on, so that a large page read slowly is never cut.
    progressed_ = true;
    pump();
}

void ShareConnection::sendFile(std::string head, OpenFile file, std::uint64_t offset,
                               std::uint64_t count, bool close) {
    if (cancelled_)
        return;
    state_ = State::replying;
    closeAfterReply_ = closeAfterReply_ || close;
    releaseReply();
    file_ = std::move(file);
    fileOffset_ = offset;
    remaining_ = count;
    outHead_ = std::move(head);
    headSent_ = 0;
    copyPieces_ = false;
    // The deadline is set when the reply first waits for the socket: most replies never do.
    progressed_ = true;
    pump();
}

void ShareConnection::waitWritable() {
    waitingFrom_ = unacknowledged();
    // While the reply waits, the peer's progress is looked at now and then.
    if (const auto look = Clock::now() + lookInterval();
        waitingFrom_ && deadlineAt_ != Clock::time_point::max() && (!timerAt_ || *timerAt_ > look))
        setTimer(look);
    socket_.async_wait(asio::ip::tcp::socket::wait_write,
                       [self = shared_from_this()](const asio::error_code& error) {
                           if (self->cancelled_)
                               return;
                           if (error) {
                               self->cancel();
                               return;
                           }
                           self->guarded([&] { self->pump(); });
                       });
}

void ShareConnection::sent(std::uint64_t count) {
    if (count == 0)
        return;
    waitingFrom_.reset();
    lastActivity_ = Clock::now();
    progressed_ = true;
}

ShareConnection::Sending ShareConnection::sendHead() {
    const int fd = socket_.native_handle();
    while (headSent_ < outHead_.size()) {
        // The body follows at once: the head waits for it, so that a small reply leaves in one
        // segment.
        const int more = remaining_ > 0 ? MSG_MORE : 0;
        const auto n = ::send(fd, outHead_.data() + headSent_, outHead_.size() - headSent_,
                              MSG_NOSIGNAL | more);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Sending::wait : Sending::fail;
        }
        headSent_ += static_cast<std::size_t>(n);
        sent(static_cast<std::uint64_t>(n));
    }
    return Sending::done;
}

ShareConnection::Sending ShareConnection::sendBody(std::uint64_t& turn) {
    const int fd = socket_.native_handle();
    while (remaining_ > 0) {
        if (turn == 0)
            return Sending::yield;
        const auto want = std::min(remaining_, turn);
        ssize_t n = 0;
        if (outBody_) {
            const auto at = outBody_->size() - remaining_;
            n = ::send(fd, outBody_->data() + at, static_cast<std::size_t>(want), MSG_NOSIGNAL);
        } else if (!copyPieces_) {
            // The file's bytes go from the page cache to the socket without passing through
            // the share's memory.
            auto offset = static_cast<off_t>(fileOffset_);
            n = ::sendfile(fd, file_.get(), &offset, static_cast<std::size_t>(want));
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                // A file system that cannot hand its pages over: its bytes are copied instead.
                copyPieces_ = true;
                continue;
            }
        } else {
            const auto size = static_cast<std::size_t>(std::min(want, pieceSize));
            if (piece_.size() < size)
                piece_.resize(size);
            const auto got =
                ::pread(file_.get(), piece_.data(), size, static_cast<off_t>(fileOffset_));
            if (got <= 0)
                return Sending::fail; // the file failed or ended early
            // What the socket does not take now is read again from the file when it can.
            n = ::send(fd, piece_.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL);
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Sending::wait : Sending::fail;
        }
        if (n == 0)
            return Sending::fail; // the file ended early: the peer has fewer bytes than announced
        if (!outBody_)
            fileOffset_ += static_cast<std::uint64_t>(n);
        remaining_ -= static_cast<std::uint64_t>(n);
        turn -= std::min(turn, static_cast<std::uint64_t>(n));
        sent(static_cast<std::uint64_t>(n));
    }
    return Sending::done;
}

void ShareConnection::pump() {
    if (cancelled_)
        return;
    auto step = sendHead();
    // One connection sends at most this much before the others on the queue get their turn.
    std::uint64_t turn = bytesPerTurn;
    if (step == Sending::done)
        step = sendBody(turn);
    // A reply that made progress is given the whole time again before it must make more.
    if (step == Sending::wait || step == Sending::yield) {
        if (progressed_)
            armDeadline(transport_.limits.idle);
        progressed_ = false;
    }
    switch (step) {
    case Sending::done:
        file_.reset();
        releaseReply();
        finish();
        return;
    case Sending::wait:
        waitWritable();
        return;
    case Sending::yield:
        asio::post(transport_.io, [self = shared_from_this()] {
            if (!self->cancelled_)
                self->guarded([&] { self->pump(); });
        });
        return;
    case Sending::fail:
        // The file failed or ended early, or the peer went: the connection ends.
        cancel();
        return;
    }
}

void ShareConnection::finish() {
    if (cancelled_)
        return;
    lastActivity_ = Clock::now();
    if (closeAfterReply_) {
        linger();
        return;
    }
    receiveRequest();
}

void ShareConnection::linger() {
    // Closing a socket with unread bytes makes the peer's system reset the connection, which
    // may throw away the reply before the peer reads it. So the sending side closes first and
    // what still arrives is dropped, for a while, before the close.
    state_ = State::lingering;
    dropHead();
    body_ = {};
    outHead_ = {};
    releaseReply();
    piece_ = {};
    held_.clear();
    asio::error_code error;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    if (error) {
        cancel();
        return;
    }
    lingerEnd_ = Clock::now() + transport_.limits.linger;
    armDeadline(std::min<Clock::duration>(transport_.limits.lingerQuiet, transport_.limits.linger));
    readSome();
}

} // namespace vusk
