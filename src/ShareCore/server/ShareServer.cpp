#include "server/ShareServer.h"

#include <algorithm>
#include <csignal>
#include <cstring>

#include <asio/thread_pool.hpp>

#include <pthread.h>

#include "common/Heap.h"
#include "common/Text.h"
#include "library/FilesFolder.h"
#include "server/LanIP.h"
#include "server/ShareDocuments.h"
#include "server/ShareLibrary.h"
#include "server/ShareRoutes.h"
#include "server/ShareServerConnection.h"

namespace vusk {

namespace {

// A scan leaves the memory of the walk and of the catalogs it replaced free in the heap. Given
// back, the share's resident memory stays near what its catalogs hold after any number of
// rescans of a large library; but the next scan must then have every page of it made anew,
// which costs more than the walk itself where page faults are dear (virtual machines). So it is
// given back only once the scans have been quiet this long, so that the rescans of a burst of
// changes (files copied into the library) reuse it, and then only beyond as much as is in use,
// so that a rescan after a quiet spell finds most of its pages made too.
constexpr auto giveBackAfter = std::chrono::seconds(5);

} // namespace

// One thread for the scans, so that the walk and the probes of a large library never hold up the
// queue, and at most one rescan of everything running with one more waiting.
struct ShareServer::Scanner {
    asio::thread_pool pool{1};
    std::atomic<bool> stopping{false}; // the server is going: the scan in progress gives up
    // Gives the heap's free memory back once no scan has ended for giveBackAfter; on the pool's
    // thread only.
    asio::steady_timer giveBack{pool};

    // After a scan, on any thread: (re)starts the wait before the memory is given back.
    void scanEnded() {
        asio::post(pool, [this] {
            giveBack.expires_after(giveBackAfter);
            giveBack.async_wait([](const std::error_code& error) {
                if (!error)
                    Heap::giveBackBeyondUse();
            });
        });
    }
    // On the queue only.
    bool rescanning = false;
    bool rescanAgain = false;
    std::function<void(const std::atomic<bool>& stopping)> hook; // before each rescan's walk
    // One thread for the large documents, so that writing the status page of a large library
    // never holds up the queue either.
    asio::thread_pool documents{1};
    std::function<void(const std::atomic<bool>& stopping)> buildHook; // before each build
};

// Changes are reported once a frame at most: a request costs a report only when none went out
// for a frame, however many requests came meanwhile.
struct ShareServer::Reporter {
    explicit Reporter(asio::io_context& io) : timer(io) {}

    asio::steady_timer timer;
    bool waiting = false; // a report is on its way: the changes until then go with it
    std::chrono::steady_clock::time_point lastReport{};
};

ShareServer::ShareServer(std::filesystem::path folder, bool writable, bool advertise,
                         std::string shareName, std::optional<HubConfig> hub)
    : writable_(writable), advertise_(advertise), shareName_(std::move(shareName)),
      hubOverride_(hub ? std::make_shared<const HubConfig>(std::move(*hub)) : nullptr),
      pieces_(std::make_unique<FilesFolder::Pieces>()),
      transport_(std::make_shared<ShareTransport>()), scanner_(std::make_unique<Scanner>()),
      reporter_(std::make_unique<Reporter>(transport_->io)) {
    scanFolder_ = folder;
    {
        // A document is built within what the replies' budget leaves for the peer asking, read
        // on the queue.
        ShareDocuments::Budget budget;
        budget.free = [transport = transport_.get()](const std::string& asker) {
            return transport->replyRoom(asker);
        };
        budget.small = smallReply;
        documents_ = std::make_unique<ShareDocuments>(std::move(budget));
        documents_->setRunner(
            [this](auto build, auto done) { buildOffQueue(std::move(build), std::move(done)); });
        documents_->setPost([transport = transport_.get()](std::function<void()> step) {
            asio::post(transport->io, std::move(step));
        });
    }
    adopt(ShareLibrary::scan(folder, writable_));
    transport_->handler.admit = [this](const std::string& host) {
        return admit(host);
    };
    transport_->handler.screen = [this](const Request& head, bool bodyFits) {
        return screen(head, bodyFits);
    };
    transport_->handler.answer = [this](Request& req, std::string body, HeldImage& held) {
        return answer(req, std::move(body), held);
    };
    scanner_->scanEnded();
    // Also makes the link through which the later scans and the conversions report.
    kickTranscodes();
    published_ = std::make_shared<const Status>(status_);
    // The thread holds the transport too: a server dropped on its own thread leaves the loop
    // to end there, and the transport with it.
    transport_->thread = std::thread([transport = transport_] {
        // A file goes to a peer with sendfile, which has no way to be told not to raise SIGPIPE
        // when the peer has reset the connection, and the signal's default ends the whole
        // program. Blocked on this thread, the only one that writes to peers, it stays pending
        // here and harmless, the failed write says EPIPE, and the program that holds the share
        // keeps its own choice for the signal everywhere else.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        transport->io.run();
    });
}

ShareServer::~ShareServer() {
    cutMediaLink();
    // A scan in progress gives up at its next step and its result is dropped; scans not yet
    // begun never run.
    scanner_->stopping = true;
    scanner_->pool.stop();
    scanner_->documents.stop();
    scanner_->pool.join();
    scanner_->documents.join();
    if (transport_->thread.joinable() && transport_->onQueue()) {
        // Whoever held the server last let go of it in a status report, on the queue, which
        // cannot wait for itself. The report was the last thing its handler did; no other
        // handler runs now (what they would touch goes with the server), the connections are
        // closed, and the loop returns once this handler does, on its thread, which frees the
        // transport.
        transport_->bonjour.reset();
        transport_->closeListener();
        transport_->closeAll();
        documents_.reset(); // with the connections that waited for a document
        transport_->io.stop();
        transport_->thread.detach();
        return;
    }
    transport_->runOnQueue([this] {
        transport_->bonjour.reset();
        transport_->closeListener();
        transport_->closeAll();
        documents_.reset(); // with the connections that waited for a document
    });
    transport_->work.reset();
    if (transport_->thread.joinable())
        transport_->thread.join();
}

void ShareServer::adopt(ShareLibrary scanned) {
    replaceLibrary(std::make_shared<const ShareLibrary>(std::move(scanned)));
    // The files that connections keep open belong to the library as it was.
    transport_->letGoOfFiles();
    status_.files = library_->files;
}

void ShareServer::replaceLibrary(std::shared_ptr<const ShareLibrary> library) {
    dispose(std::exchange(library_, std::move(library)));
    documentsChanged();
}

void ShareServer::documentsChanged() {
    documents_->changed();
}

void ShareServer::rescan() {
    if (scanner_->rescanning) {
        scanner_->rescanAgain = true;
        return;
    }
    scanner_->rescanning = true;
    scanOffQueue(
        [folder = scanFolder_, writable = writable_,
         hook = scanner_->hook](const std::atomic<bool>& stopping) {
            if (hook)
                hook(stopping);
            return ShareLibrary::scan(folder, writable, &stopping);
        },
        [](ShareServer& server, ShareLibrary scanned) { server.rescanDone(std::move(scanned)); });
}

void ShareServer::rescanDone(ShareLibrary scanned) {
    adopt(std::move(scanned));
    kickTranscodes();
    log("rescan: " + std::to_string(library_->catalog.images.size()) + " disk image(s), " +
        std::to_string(library_->audio.tracks.size()) + " track(s), " +
        std::to_string(library_->pictures.pictures.size()) + " picture(s), " +
        std::to_string(status_.files) + " file(s)");
    reportStatus();
    scanner_->rescanning = false;
    if (scanner_->rescanAgain) {
        scanner_->rescanAgain = false;
        rescan();
    }
}

void ShareServer::scanOffQueue(std::function<ShareLibrary(const std::atomic<bool>& stopping)> scan,
                               std::function<void(ShareServer&, ShareLibrary)> handOver) {
    asio::post(scanner_->pool,
               [link = std::weak_ptr<MediaLink>(mediaLink_), stopping = &scanner_->stopping,
                scan = std::move(scan), handOver = std::move(handOver)] {
                   // The scanner's thread is joined before the server's fields go, so stopping
                   // stands.
                   if (stopping->load())
                       return;
                   auto scanned = std::make_shared<ShareLibrary>(scan(*stopping));
                   if (stopping->load())
                       return;
                   postWhileAlive(link, [scanned, handOver](ShareServer& server) {
                       handOver(server, std::move(*scanned));
                   });
               });
}

void ShareServer::buildOffQueue(
    std::function<std::optional<std::string>(const std::atomic<bool>&)> build,
    std::function<void(std::optional<std::string>)> done) {
    asio::post(scanner_->documents, [link = std::weak_ptr<MediaLink>(mediaLink_),
                                     stopping = &scanner_->stopping, hook = scanner_->buildHook,
                                     build = std::move(build), done = std::move(done)] {
        // The documents' thread is joined before the server's fields go, so stopping
        // stands.
        std::optional<std::string> built;
        try {
            if (hook)
                hook(*stopping);
            if (!stopping->load())
                built = build(*stopping);
        } catch (...) {
            built.reset(); // no page for this once: the share's memory, most likely
        }
        if (stopping->load())
            return;
        auto outcome = std::make_shared<std::optional<std::string>>(std::move(built));
        postWhileAlive(link, [outcome, done](ShareServer&) { done(std::move(*outcome)); });
    });
}

void ShareServer::dispose(std::shared_ptr<const ShareLibrary> replaced) {
    if (!replaced)
        return;
    // Freeing a large catalog takes a while too.
    asio::post(scanner_->pool, [replaced = std::move(replaced)]() mutable { replaced.reset(); });
    scanner_->scanEnded();
}

std::shared_ptr<const HubConfig> ShareServer::hubInEffect() const {
    if (hubOverride_)
        return hubOverride_;
    // The defaults live and go with the library they were made from.
    return {library_, &library_->defaultHub};
}

void ShareServer::log(const std::string& message) {
    // Messages hold names, paths and queries from outside: each stays one whole line, of a
    // bounded length, that reads as it is on a terminal too.
    logEscaped(Text::escapeControls(message, maxLogMessage));
}

void ShareServer::logEscaped(const std::string& message) {
    auto& lines = status_.recentLines;
    if (lines.size() >= maxLogLines)
        lines.erase(lines.begin(), lines.end() - (maxLogLines - 1));
    lines.push_back(timeOfDay(std::chrono::system_clock::now()) + "  " +
                    Text::shortened(message, maxLogMessage));
}

void ShareServer::reportStatus() {
    auto& reporter = *reporter_;
    if (reporter.waiting)
        return;
    reporter.waiting = true;
    // The report always goes out from a handler of its own, so that nothing of the server is
    // touched after onStatus, which may drop the last reference to it.
    const auto due = reporter.lastReport + statusInterval;
    if (std::chrono::steady_clock::now() >= due) {
        asio::post(transport_->io, [this] {
            if (reporter_->waiting)
                publish();
        });
        return;
    }
    reporter.timer.expires_at(due);
    reporter.timer.async_wait([this](const asio::error_code& error) {
        if (!error && reporter_->waiting)
            publish();
    });
}

void ShareServer::flushStatus() {
    transport_->runOnQueue([this] {
        if (!reporter_->waiting)
            return;
        reporter_->timer.cancel();
        publish();
    });
}

std::uint64_t ShareServer::askReport() {
    const auto asked = ++reportsAsked_;
    // The queue runs one step at a time: whatever the share was doing when asked is done
    // before this step, which the next report then follows.
    asio::post(transport_->io, [this, asked] {
        status_.reported = std::max(status_.reported, asked);
        reportStatus();
    });
    return asked;
}

void ShareServer::publish() {
    reporter_->waiting = false;
    reporter_->lastReport = std::chrono::steady_clock::now();
    const auto now = std::chrono::system_clock::now();
    pruneActivity(status_.lastRead, readOrder_, now);
    pruneActivity(status_.lastWrite, writeOrder_, now);
    pruneActivity(status_.ownChanges, changeOrder_, now);
    auto report = std::make_shared<const Status>(status_);
    {
        std::lock_guard lock(publishedMutex_);
        published_ = report;
    }
    if (!onStatus)
        return;
    // The callback is called from a copy: it may destroy the server, and onStatus with it.
    const auto callback = onStatus;
    callback(*report);
}

ShareServer::Status ShareServer::status() const {
    std::shared_ptr<const Status> report;
    {
        std::lock_guard lock(publishedMutex_);
        report = published_;
    }
    return *report;
}

void ShareServer::stamp(std::map<std::string, Date>& times, ActivityOrder& order,
                        const std::string& key) {
    const auto now = std::chrono::system_clock::now();
    times[key] = now;
    order.emplace_back(now, key);
    pruneActivity(times, order, now);
}

void ShareServer::pruneActivity(std::map<std::string, Date>& times, ActivityOrder& order,
                                Date now) {
    const auto& limits = transport_->limits;
    const auto oldest = now - limits.activityKept;
    while (!order.empty() && (order.front().first < oldest || times.size() > limits.activityKeys)) {
        const auto& [when, key] = order.front();
        // An item stamped again has a later entry in the order too: only its latest one counts.
        const auto entry = times.find(key);
        if (entry != times.end() && entry->second == when)
            times.erase(entry);
        order.pop_front();
    }
    if (order.size() > 2 * times.size() + 64) {
        // Items read over and over have left many entries behind: one each is enough.
        std::vector<std::pair<Date, std::string>> latest;
        latest.reserve(times.size());
        for (const auto& [key, when] : times)
            latest.emplace_back(when, key);
        std::sort(latest.begin(), latest.end());
        order.assign(std::make_move_iterator(latest.begin()),
                     std::make_move_iterator(latest.end()));
    }
}

void ShareServer::start(std::uint16_t port) {
    const auto listening = transport_->listen(port);
    if (const auto* failure = std::get_if<std::string>(&listening)) {
        asio::post(transport_->io, [this, description = *failure] { listenerFailed(description); });
        return;
    }
    const auto actual = std::get<std::uint16_t>(listening);
    asio::post(transport_->io, [this, actual] { listenerReady(actual); });
    if (advertise_) {
        // The announcement talks to the system's daemon on a lane of its own: neither this
        // queue nor the caller waits for it. Without it the card must be given the address by
        // hand; the log says so where the person looks, after the line that the share is up.
        asio::post(transport_->io, [this, actual] {
            transport_->bonjour =
                std::make_unique<Bonjour>(shareName_, actual, [this](const std::string& why) {
                    asio::post(transport_->io, [this, why] {
                        log("Announce on LAN failed (" + why +
                            "): start avahi-daemon, or enter the Image Source URL on the card");
                        reportStatus();
                    });
                });
        });
    }
}

void ShareServer::listenerReady(std::uint16_t port) {
    status_.running = true;
    status_.port = port;
    status_.lastError.reset();
    log("share up on port " + std::to_string(port));
    reportStatus();
    transport_->acceptNext();
}

void ShareServer::listenerFailed(const std::string& description) {
    status_.running = false;
    status_.lastError = description;
    log("listener failed: " + description);
    reportStatus();
}

ShareRoutes ShareServer::routes(HeldImage* held, const std::string& asker) {
    return ShareRoutes(
        {library_, hubInEffect(), writable_, local_, status_.port, held, pieces_.get(), asker},
        documents_.get());
}

bool ShareServer::admit(const std::string& host) {
    const auto rejected = LanIP::rejectedPeer(host);
    if (!rejected)
        return true;
    log("rejected non-LAN peer " + *rejected);
    reportStatus();
    return false;
}

std::optional<ShareReply> ShareServer::screen(const Request& head, bool bodyFits) {
    auto code = routes().refusal(head);
    if (!code && !bodyFits)
        code = 503; // bodies that are still arriving already hold all the memory they may
    if (!code)
        return std::nullopt;
    auto reply = ShareRoutes::refused(head, *code);
    account(head, reply);
    return reply;
}

ShareReply ShareServer::answer(Request& req, std::string body, HeldImage& held) {
    ShareReply reply;
    try {
        reply = routes(&held, req.peer).answer(req, body);
        if (reply.later) {
            // Held back by the budget and counted once it is there.
            reply.later = [this, req, later = std::move(reply.later)](ShareReply::Deliver deliver) {
                later([this, req, deliver = std::move(deliver)](ShareReply settled) {
                    deliver(settle(req, std::move(settled)));
                });
            };
            return reply;
        }
    } catch (...) {
        // A request that fails on its way ends its own connection and nothing else; what went
        // wrong may name the library's files, so the log says no more than that.
        reply = ShareReply{};
        reply.drop = true;
        reply.logged("request failed: " + req.method + " " + req.path);
    }
    return settle(req, std::move(reply));
}

ShareReply ShareServer::settle(const Request& req, ShareReply reply) {
    // Replies waiting for peers that do not read may hold only so much, and an address that
    // holds more than its part of it gives way to the others: past it, a large document is
    // refused as a busy server refuses, and the peer may ask again. The card's small replies
    // and the files it reads are never held back.
    if (reply.body && reply.sendsBody(req) && !transport_->roomForReply(req.peer, *reply.body))
        reply = ShareReply::empty(503);
    account(req, reply);
    return reply;
}

void ShareServer::account(const Request& req, const ShareReply& reply) {
    status_.requests += 1;
    for (const auto& line : reply.log)
        log(line);
    if (reply.file && reply.file->open.isOpen() && reply.sendsBody(req)) {
        const auto& range = reply.file->range;
        status_.bytesServed += range.length;
        if (reply.readKey)
            stamp(status_.lastRead, readOrder_, *reply.readKey);
        if (range.length >= 4097)
            log("GET " + reply.file->path.filename().string() + " [" + std::to_string(range.start) +
                "-" + std::to_string(range.end) + "]");
    }
    if (reply.writeKey)
        stamp(status_.lastWrite, writeOrder_, *reply.writeKey);
    for (const auto& path : reply.changed)
        stamp(status_.ownChanges, changeOrder_, path);
    if (reply.files)
        status_.files = *reply.files;
    // An upload changes the files listings; a write into the mirror, its counts.
    if (reply.writeKey || reply.files)
        documentsChanged();
    reportStatus();
}

void ShareServer::setLimits(const Limits& limits) {
    transport_->runOnQueue([this, &limits] { transport_->limits = limits; });
}

void ShareServer::stop() {
    transport_->runOnQueue([this] {
        transport_->closeListener();
        transport_->bonjour.reset();
    });
    asio::post(transport_->io, [this] {
        transport_->closeAll();
        status_.running = false;
        reportStatus();
    });
}

void ShareServer::setHub(std::optional<HubConfig> hub) {
    asio::post(transport_->io, [this, hub = std::move(hub)]() mutable {
        // Whatever reads the categories off the queue keeps the ones it was given.
        hubOverride_ = hub ? std::make_shared<const HubConfig>(std::move(*hub)) : nullptr;
        documentsChanged();
        const auto n = hubInEffect()->cats.size();
        log("your hub: " + std::to_string(n) + (n == 1 ? " category" : " categories"));
        reportStatus();
    });
}

void ShareServer::refresh(std::optional<std::filesystem::path> folder,
                          std::optional<bool> writable) {
    asio::post(transport_->io, [this, folder = std::move(folder), writable] {
        if (folder)
            scanFolder_ = *folder;
        if (writable) {
            writable_ = *writable;
            documentsChanged();
        }
        rescan();
    });
}

HubConfig ShareServer::currentHub() {
    return transport_->runOnQueue([this] { return *hubInEffect(); });
}

std::uint64_t ShareServer::bodyBytesHeld() {
    return transport_->runOnQueue([this] { return transport_->bodyHeld; });
}

std::uint64_t ShareServer::replyBytesHeld() {
    return transport_->runOnQueue([this] { return transport_->replyHeld; });
}

void ShareServer::setBuildHook(std::function<void(const std::atomic<bool>& stopping)> hook) {
    transport_->runOnQueue([this, &hook] { scanner_->buildHook = std::move(hook); });
}

void ShareServer::setScanHook(std::function<void(const std::atomic<bool>& stopping)> hook) {
    transport_->runOnQueue([this, &hook] { scanner_->hook = std::move(hook); });
}

Catalog ShareServer::currentCatalog() {
    return transport_->runOnQueue([this] { return library_->catalog; });
}

} // namespace vusk
