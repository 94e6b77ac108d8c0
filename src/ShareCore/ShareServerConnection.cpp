/*
 * Carries each accepted connection through a loop: read a request, hand it to the server, send the
 * reply, then read again or close. Received bytes gather in buffer_ until head and body are
 * complete; handle or refuse then takes over, and the reply comes back through sendMessage or
 * sendFile. Both end in finish, which picks the next step. Each asynchronous handler holds a
 * shared pointer to its connection, so the object outlives its pending operations, and cancelled_
 * stops handlers that run after a close. The server functions at the end build replies and choose
 * which of the two sends carries them.
 */
#include "ShareServerConnection.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/buffer.hpp>
#include <asio/write.hpp>

#include "ByteRange.h"
#include "FileStamp.h"
#include "HttpResponse.h"

namespace vusk {

ShareServer::Connection::Connection(ShareServer& server, asio::ip::tcp::socket socket,
                                    std::uint64_t id)
    : server_(server), socket_(std::move(socket)), id_(id), chunk_(largestRead) {}

ShareServer::Connection::~Connection() {
    closeFile();
}

// Resetting fd_ to -1 makes repeated calls harmless: pump, cancel and the destructor may each come
// here for the same file, and a second close could hit a descriptor number that has since been
// reused.
void ShareServer::Connection::closeFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void ShareServer::Connection::cancel() {
    if (cancelled_)
        return;
    // Set before the socket is closed, so handlers of reads and writes still pending return at
    // once when they run.
    cancelled_ = true;
    closeFile();
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    auto self = shared_from_this(); // the table may hold the last reference
    server_.transport_->live.erase(id_);
}

void ShareServer::Connection::receiveRequest() {
    buffer_.clear();
    reading_.reset();
    closeAfterReply_ = false;
    readSome();
}

void ShareServer::Connection::readSome() {
    if (cancelled_)
        return;
    if (chunk_.size() < largestRead)
        chunk_.resize(largestRead);
    // The read stays capped at largestRead even after pump has grown chunk_ to hold a file piece.
    socket_.async_read_some(
        asio::buffer(chunk_.data(), largestRead),
        [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
            self->onRead(error, count);
        });
}

void ShareServer::Connection::onRead(const asio::error_code& error, std::size_t count) {
    if (cancelled_)
        return;
    buffer_.append(chunk_.data(), count);
    const bool peerDone = error == asio::error::eof;
    if (error && !peerDone) {
        cancel();
        return;
    }
    // An end of stream with bytes in the buffer goes on to the parsing below, which cancels if the
    // request is still incomplete.
    if (peerDone && buffer_.empty()) {
        cancel();
        return;
    }

    // The head is parsed again from the start of the buffer on each read until it is complete;
    // after that reading_ is set and later reads only wait for the body.
    if (!reading_) {
        auto reading = HttpRequest::read(buffer_);
        switch (reading.progress) {
        case HttpRequest::Progress::incompleteHead:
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
        // A body that no route would take is refused before it is read; the rest of it is
        // never read, so the connection cannot carry another request.
        if (const auto code = server_.refuseBeforeBody(*reading.request)) {
            // Set before refusing, because sendMessage only ever adds to this flag: a reply sent
            // with close false still ends the connection.
            closeAfterReply_ = true;
            server_.refuse(shared_from_this(), *reading.request, *code);
            return;
        }
        reading_ = std::move(reading.request);
        bodyStart_ = reading.bodyStart;
        bodyLength_ = reading.bodyLength;
        buffer_.reserve(bodyStart_ + bodyLength_);
    }

    // With bodyStart_ 200 and bodyLength_ 1000, a buffer of 900 bytes holds 700 of the body, so
    // another read follows; at 1200 the request is complete.
    if (buffer_.size() - bodyStart_ < bodyLength_) {
        if (peerDone)
            cancel();
        else
            readSome();
        return;
    }
    // Whatever follows the body (a pipelined request) is dropped.
    std::string body = buffer_.substr(bodyStart_, bodyLength_);
    HttpRequest req = std::move(*reading_);
    asio::error_code unknown;
    // The lookup fails if the peer has already gone; the request is then handled without an
    // address set here.
    if (const auto peer = socket_.remote_endpoint(unknown); !unknown)
        req.peer = peer.address().to_string();
    reading_.reset();
    buffer_.clear();
    server_.handle(shared_from_this(), req, std::move(body));
}

void ShareServer::Connection::sendMessage(std::string head, std::string body, bool close) {
    if (cancelled_)
        return;
    closeAfterReply_ = closeAfterReply_ || close;
    // The write refers to these bytes without copying them, so they live in members until the
    // handler runs. No second reply overwrites them, since the next request is read only after
    // finish.
    outHead_ = std::move(head);
    outBody_ = std::move(body);
    const std::array<asio::const_buffer, 2> message{asio::buffer(outHead_), asio::buffer(outBody_)};
    // The send's outcome is not looked at: a failed send shows in the next read.
    asio::async_write(
        socket_, message,
        [self = shared_from_this()](const asio::error_code&, std::size_t) { self->finish(); });
}

void ShareServer::Connection::sendFile(std::string head, int fd, std::uint64_t offset,
                                       std::uint64_t count, bool close) {
    // Takes ownership of fd on every path, so the caller must not close it, even when the
    // connection is already cancelled.
    if (cancelled_) {
        ::close(fd);
        return;
    }
    closeAfterReply_ = closeAfterReply_ || close;
    closeFile();
    fd_ = fd;
    fileOffset_ = offset;
    remaining_ = count;
    outHead_ = std::move(head);
    asio::async_write(
        socket_, asio::buffer(outHead_),
        [self = shared_from_this()](const asio::error_code&, std::size_t) { self->pump(); });
}

// Sends one piece per round and calls itself from the write's handler, so only one piece is in
// memory. With 600000 bytes remaining and full reads, the pieces are 262144, 262144 and 75712.
// Offset and remainder move by the bytes actually read, so a short read just means another round.
void ShareServer::Connection::pump() {
    if (cancelled_)
        return;
    if (remaining_ == 0) {
        closeFile();
        finish();
        return;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, pieceSize));
    if (chunk_.size() < want)
        chunk_.resize(want);
    const auto got = ::pread(fd_, chunk_.data(), want, static_cast<off_t>(fileOffset_));
    if (got <= 0) {
        // The file failed or ended early: the peer has fewer bytes than announced.
        cancel();
        return;
    }
    asio::async_write(socket_, asio::buffer(chunk_.data(), static_cast<std::size_t>(got)),
                      [self = shared_from_this(), got](const asio::error_code& error, std::size_t) {
                          if (error) {
                              self->cancel();
                              return;
                          }
                          self->fileOffset_ += static_cast<std::uint64_t>(got);
                          self->remaining_ -= static_cast<std::uint64_t>(got);
                          self->pump();
                      });
}

void ShareServer::Connection::finish() {
    if (cancelled_)
        return;
    if (closeAfterReply_) {
        cancel();
        return;
    }
    receiveRequest();
}

void ShareServer::send(const std::shared_ptr<Connection>& conn, const Request& req, int code,
                       std::string_view mime, std::string body) {
    // The size is taken before a HEAD body is cleared, so the head gets the length a GET would
    // have: 13 for "no such file\n".
    auto head = HttpResponse::head(code, mime, body.size(), req.connectionHeader());
    if (req.method == "HEAD")
        body.clear();
    conn->sendMessage(std::move(head), std::move(body), req.wantsClose());
}

void ShareServer::serveFile(const std::shared_ptr<Connection>& conn, const Request& req,
                            const std::optional<std::filesystem::path>& url,
                            const std::optional<std::string>& key) {
    struct stat st {};
    if (!url || ::stat(url->c_str(), &st) != 0) {
        send(conn, req, 404, "text/plain", "no such file\n");
        return;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto range = ByteRange::resolve(ByteRange::parse(req.header("range")), size);
    if (range.fit == ByteRange::Fit::unsatisfiable) {
        conn->sendMessage(HttpResponse::unsatisfiable(size), {}, req.wantsClose());
        return;
    }

    HttpResponse::FileHead file;
    file.range = range;
    file.size = size;
    file.writable = writable_;
    file.modified = FileStamp::fileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    auto head = HttpResponse::fileHead(file, req.connectionHeader());

    // HEAD is answered from the stat result alone: the file is not opened and the counters below
    // do not change.
    if (req.method == "HEAD") {
        conn->sendMessage(std::move(head), {}, req.wantsClose());
        return;
    }
    // The range was resolved against the earlier stat. If the file shrinks after that, pump
    // reaches its end early and cancels.
    const int fd = ::open(url->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        send(conn, req, 500, "text/plain", "read error\n");
        return;
    }
    // Counts the whole range as sending starts, whether or not the peer receives all of it.
    status_.bytesServed += range.length;
    if (key)
        status_.lastRead[*key] = std::chrono::system_clock::now();
    if (range.length >= 4097)
        log("GET " + url->filename().string() + " [" + std::to_string(range.start) + "-" +
            std::to_string(range.end) + "]");
    conn->sendFile(std::move(head), fd, range.start, range.length, req.wantsClose());
}

} // namespace vusk
