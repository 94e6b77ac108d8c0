#include "server/ShareServerConnection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/buffer.hpp>
#include <asio/write.hpp>

#include "common/FileStamp.h"
#include "server/ByteRange.h"
#include "server/HttpResponse.h"

namespace vusk {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

ShareServer::Connection::Connection(ShareServer& server, asio::ip::tcp::socket socket,
                                    std::uint64_t id)
    : server_(server), socket_(std::move(socket)), deadline_(server.transport_->io), id_(id),
      lastActivity_(Clock::now()) {
    // Reads take what is there once the socket is readable, and never wait inside the queue.
    asio::error_code ignored;
    socket_.non_blocking(true, ignored);
}

ShareServer::Connection::~Connection() {
    closeFile();
}

template <typename Step> void ShareServer::Connection::guarded(Step step) {
    try {
        step();
    } catch (...) {
        // Whatever went wrong belongs to this peer's request: the share goes on without it.
        cancel();
    }
}

void ShareServer::Connection::closeFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void ShareServer::Connection::releaseBody() {
    server_.transport_->bodyHeld -= bodyHeld_;
    bodyHeld_ = 0;
}

void ShareServer::Connection::cancel() {
    if (cancelled_)
        return;
    cancelled_ = true;
    closeFile();
    releaseBody();
    head_ = {};
    body_ = {};
    asio::error_code ignored;
    deadline_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    auto self = shared_from_this(); // the table may hold the last reference
    server_.transport_->live.erase(id_);
}

void ShareServer::Connection::armDeadline(Clock::duration after) {
    deadline_.expires_after(after);
    deadline_.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error && !self->cancelled_)
            self->cancel();
    });
}

void ShareServer::Connection::receiveRequest() {
    if (cancelled_)
        return;
    state_ = State::head;
    // What the last request and its reply held goes now: a kept-alive connection waits with
    // empty hands.
    head_ = {};
    headScanned_ = 0;
    reading_.reset();
    body_ = {};
    bodyLength_ = 0;
    outHead_ = {};
    outBody_ = {};
    piece_ = {};
    closeAfterReply_ = false;
    // A peer's standing is when it began to wait: trickling a head does not renew it.
    lastActivity_ = Clock::now();
    // The whole head must arrive within the time, however slowly its bytes come.
    armDeadline(server_.transport_->limits.idle);
    readSome();
}

void ShareServer::Connection::readSome() {
    if (cancelled_)
        return;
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

void ShareServer::Connection::onReadable() {
    auto& buffer = server_.transport_->readBuffer;
    if (buffer.size() < largestRead)
        buffer.resize(largestRead);
    asio::error_code error;
    const auto count = socket_.read_some(asio::buffer(buffer.data(), largestRead), error);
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
    if (state_ == State::lingering) {
        lingered_ += count;
        if (peerDone || lingered_ >= server_.transport_->limits.lingerBytes)
            cancel();
        else
            readSome();
        return;
    }
    if (state_ == State::head)
        takeHead(buffer.data(), count, peerDone);
    else
        takeBody(buffer.data(), count, peerDone);
}

void ShareServer::Connection::takeHead(const char* data, std::size_t count, bool peerDone) {
    if (peerDone && head_.empty()) {
        cancel();
        return;
    }
    head_.append(data, count);
    auto reading = HttpRequest::read(head_, headScanned_);
    switch (reading.progress) {
    case HttpRequest::Progress::incompleteHead:
        headScanned_ = reading.resumeAt;
        if (peerDone)
            cancel();
        else
            readSome();
        return;
    case HttpRequest::Progress::headTooLarge:
        cancel();
        return;
    case HttpRequest::Progress::incompleteBody:
    case HttpRequest::Progress::complete:
        break;
    }
    // A body that no route would take is refused before it is read; the rest of it is never
    // read, so the connection cannot carry another request.
    auto code = server_.refuseBeforeBody(*reading.request);
    auto& transport = *server_.transport_;
    if (!code && (transport.bodyHeld > transport.limits.bodyBudget ||
                  reading.bodyLength > transport.limits.bodyBudget - transport.bodyHeld))
        code = 503; // bodies that are still arriving already hold all the memory they may
    if (code) {
        closeAfterReply_ = true;
        state_ = State::replying;
        head_ = {};
        server_.refuse(shared_from_this(), *reading.request, *code);
        return;
    }
    lastActivity_ = Clock::now();
    bodyHeld_ = reading.bodyLength;
    transport.bodyHeld += bodyHeld_;
    reading_ = std::move(reading.request);
    bodyLength_ = reading.bodyLength;
    // Whatever follows the body (a pipelined request) is dropped.
    const auto first = std::string_view(head_).substr(reading.bodyStart);
    body_.assign(first.substr(
        0, static_cast<std::size_t>(std::min<std::uint64_t>(first.size(), bodyLength_))));
    head_ = {};
    state_ = State::body;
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

void ShareServer::Connection::takeBody(const char* data, std::size_t count, bool peerDone) {
    const auto missing = bodyLength_ - body_.size();
    body_.append(data, static_cast<std::size_t>(std::min<std::uint64_t>(count, missing)));
    if (body_.size() < bodyLength_) {
        if (peerDone) {
            cancel();
            return;
        }
        if (count > 0) {
            lastActivity_ = Clock::now();
            armDeadline(server_.transport_->limits.idle);
        }
        readSome();
        return;
    }
    deliver();
}

void ShareServer::Connection::deliver() {
    state_ = State::replying;
    HttpRequest req = std::move(*reading_);
    asio::error_code unknown;
    if (const auto peer = socket_.remote_endpoint(unknown); !unknown)
        req.peer = peer.address().to_string();
    reading_.reset();
    std::string body = std::move(body_);
    body_ = {};
    server_.handle(shared_from_this(), req, std::move(body));
    // The handler has taken what it needed from the body; its bytes no longer count.
    releaseBody();
}

void ShareServer::Connection::sendMessage(std::string head, std::string body, bool close) {
    if (cancelled_)
        return;
    state_ = State::replying;
    closeAfterReply_ = closeAfterReply_ || close;
    outHead_ = std::move(head);
    outBody_ = std::move(body);
    const std::array<asio::const_buffer, 2> message{asio::buffer(outHead_), asio::buffer(outBody_)};
    armDeadline(server_.transport_->limits.idle);
    // The send's outcome is not looked at: a failed send shows in the next read.
    asio::async_write(socket_, message,
                      [self = shared_from_this()](const asio::error_code&, std::size_t) {
                          if (!self->cancelled_)
                              self->guarded([&] { self->finish(); });
                      });
}

void ShareServer::Connection::sendFile(std::string head, int fd, std::uint64_t offset,
                                       std::uint64_t count, bool close) {
    if (cancelled_) {
        ::close(fd);
        return;
    }
    state_ = State::replying;
    closeAfterReply_ = closeAfterReply_ || close;
    closeFile();
    fd_ = fd;
    fileOffset_ = offset;
    remaining_ = count;
    outHead_ = std::move(head);
    armDeadline(server_.transport_->limits.idle);
    asio::async_write(socket_, asio::buffer(outHead_),
                      [self = shared_from_this()](const asio::error_code&, std::size_t) {
                          if (!self->cancelled_)
                              self->guarded([&] { self->pump(); });
                      });
}

void ShareServer::Connection::pump() {
    if (cancelled_)
        return;
    if (remaining_ == 0) {
        closeFile();
        finish();
        return;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, pieceSize));
    if (piece_.size() < want)
        piece_.resize(want);
    const auto got = ::pread(fd_, piece_.data(), want, static_cast<off_t>(fileOffset_));
    if (got <= 0) {
        // The file failed or ended early: the peer has fewer bytes than announced.
        cancel();
        return;
    }
    lastActivity_ = Clock::now();
    armDeadline(server_.transport_->limits.idle);
    asio::async_write(socket_, asio::buffer(piece_.data(), static_cast<std::size_t>(got)),
                      [self = shared_from_this(), got](const asio::error_code& error, std::size_t) {
                          if (self->cancelled_)
                              return;
                          if (error) {
                              self->cancel();
                              return;
                          }
                          self->fileOffset_ += static_cast<std::uint64_t>(got);
                          self->remaining_ -= static_cast<std::uint64_t>(got);
                          self->guarded([&] { self->pump(); });
                      });
}

void ShareServer::Connection::finish() {
    if (cancelled_)
        return;
    lastActivity_ = Clock::now();
    if (closeAfterReply_) {
        linger();
        return;
    }
    receiveRequest();
}

void ShareServer::Connection::linger() {
    // Closing a socket with unread bytes makes the peer's system reset the connection, which
    // may throw away the reply before the peer reads it. So the sending side closes first and
    // what still arrives is dropped, for a while, before the close.
    state_ = State::lingering;
    head_ = {};
    body_ = {};
    outHead_ = {};
    outBody_ = {};
    piece_ = {};
    asio::error_code error;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    if (error) {
        cancel();
        return;
    }
    armDeadline(server_.transport_->limits.linger);
    readSome();
}

void ShareServer::send(const std::shared_ptr<Connection>& conn, const Request& req, int code,
                       std::string_view mime, std::string body) {
    auto head = HttpResponse::head(code, mime, body.size(), req.connectionHeader());
    if (req.method == "HEAD")
        body.clear();
    conn->sendMessage(std::move(head), std::move(body), req.wantsClose());
}

void ShareServer::serveFile(const std::shared_ptr<Connection>& conn, const Request& req,
                            const std::optional<std::filesystem::path>& url,
                            const std::optional<std::string>& key) {
    if (!url) {
        send(conn, req, 404, "text/plain", "no such file\n");
        return;
    }
    // Opening a named pipe would wait for a writer, and the whole share with it: the open
    // never waits, and what it opened is served only when it is a regular file. Its size and
    // date come from the open file, so they belong to what is sent.
    const int fd = ::open(url->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == ENXIO || error == ELOOP ||
            error == ENODEV || error == ENAMETOOLONG)
            send(conn, req, 404, "text/plain", "no such file\n");
        else
            send(conn, req, 500, "text/plain", "read error\n");
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        send(conn, req, 404, "text/plain", "no such file\n");
        return;
    }
    // Reads of the file may wait for the disk like any file read.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto range = ByteRange::resolve(ByteRange::parse(req.header("range")), size);
    if (range.fit == ByteRange::Fit::unsatisfiable) {
        ::close(fd);
        conn->sendMessage(HttpResponse::unsatisfiable(size), {}, req.wantsClose());
        return;
    }

    HttpResponse::FileHead file;
    file.range = range;
    file.size = size;
    file.writable = writable_;
    file.modified = FileStamp::fileTime(st.st_mtim);
    auto head = HttpResponse::fileHead(file, req.connectionHeader());

    if (req.method == "HEAD") {
        ::close(fd);
        conn->sendMessage(std::move(head), {}, req.wantsClose());
        return;
    }
    status_.bytesServed += range.length;
    if (key)
        status_.lastRead[*key] = std::chrono::system_clock::now();
    if (range.length >= 4097)
        log("GET " + url->filename().string() + " [" + std::to_string(range.start) + "-" +
            std::to_string(range.end) + "]");
    conn->sendFile(std::move(head), fd, range.start, range.length, req.wantsClose());
}

} // namespace vusk
