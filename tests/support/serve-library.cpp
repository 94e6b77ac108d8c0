// Runs one share outside the application: the library folder, the port and the switches come
// from the command line; every new line of the share's log is printed as it appears. With a
// mirror folder it also serves the local catalog mirror, and the commands on standard input
// drive the mirror's jobs besides the rescan.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "mirror/LocalCatalog.h"
#include "server/ShareServer.h"

namespace {

struct Options {
    std::string library;
    std::uint16_t port = vusk::ShareServer::defaultPort;
    bool readOnly = false;
    bool announce = false;
    std::string localDir;
    std::optional<std::string> catalogURL;
};

int usage() {
    std::cerr << "usage: serve-library --library DIR --port PORT [--read-only] [--announce]"
                 " [--local-dir DIR --catalog-url URL]\n";
    return 2;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (arg == "--library") {
            const auto v = value();
            if (!v)
                return std::nullopt;
            options.library = *v;
        } else if (arg == "--port") {
            const auto v = value();
            if (!v)
                return std::nullopt;
            char* end = nullptr;
            const long port = std::strtol(v->c_str(), &end, 10);
            if (*end != '\0' || port < 0 || port > 65535)
                return std::nullopt;
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--read-only") {
            options.readOnly = true;
        } else if (arg == "--announce") {
            options.announce = true;
        } else if (arg == "--local-dir" || arg == "--catalog-url") {
            const auto v = value();
            if (!v)
                return std::nullopt;
            if (arg == "--local-dir")
                options.localDir = *v;
            else
                options.catalogURL = *v;
        } else {
            return std::nullopt;
        }
    }
    if (options.library.empty() || (options.catalogURL && options.localDir.empty()))
        return std::nullopt;
    return options;
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

// One command: the rescan, or one for the mirror's jobs when there is a mirror; what it prints
// itself besides the log lines it causes.
std::optional<std::string> run(const std::string& line, vusk::ShareServer& server,
                               vusk::LocalCatalog* local) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::vector<std::string> args;
    for (std::string word; words >> word;)
        args.push_back(word);
    using Reset = vusk::LocalCatalog::Reset;
    if (command == "rescan" && args.empty())
        server.refresh(std::nullopt, std::nullopt);
    else if (!local) {
        if (!command.empty())
            std::cerr << "unknown command: " << line << "\n";
    } else if ((command == "download" || command == "sync") && args.empty())
        local->start(command, Reset::none(), true);
    else if (command == "reset" && args == std::vector<std::string>{"all"})
        local->start("reset", Reset::yours(), true);
    else if (command == "reset" && !args.empty())
        local->start("reset", Reset::files(args), true);
    else if (command == "stop")
        local->stop();
    else if (command == "remove") {
        const auto removed = local->remove();
        return removed ? "removed " + std::to_string(*removed) : "removed none";
    } else if (command == "auto-sync-at-open" || command == "auto-sync") {
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        return local->autoSync(command == "auto-sync-at-open", now) ? "started" : "not started";
    } else if (command == "mark-written")
        local->markWritten(true);
    else if (command == "wait") {
        while (local->busy())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return "idle";
    } else if (!command.empty())
        std::cerr << "unknown command: " << line << "\n";
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options)
        return usage();

    // Signals are taken from a descriptor, so that stopping runs on the main thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

    // Declared before the server: its reports may come until it is destroyed.
    std::mutex printed;
    std::vector<std::string> shown;
    std::shared_ptr<vusk::LocalCatalog> local;
    if (!options->localDir.empty())
        local = std::make_shared<vusk::LocalCatalog>(options->localDir, options->catalogURL);
    vusk::ShareServer server(options->library, !options->readOnly, options->announce,
                             "Vusk Images on " + hostName(), std::nullopt);
    server.onStatus = [&](const vusk::ShareServer::Status& status) {
        std::lock_guard lock(printed);
        // The log only appends and drops its oldest lines: the new lines follow the longest
        // tail of what was shown that the log still begins with.
        const auto& lines = status.recentLines;
        std::size_t from = 0;
        for (std::size_t dropped = 0; dropped <= shown.size(); ++dropped) {
            const std::size_t overlap = shown.size() - dropped;
            if (overlap <= lines.size() &&
                std::equal(shown.begin() + static_cast<std::ptrdiff_t>(dropped), shown.end(),
                           lines.begin())) {
                from = overlap;
                break;
            }
        }
        for (std::size_t i = from; i < lines.size(); ++i) {
            std::fputs(lines[i].c_str(), stdout);
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
        shown = lines;
    };
    if (local) {
        server.setLocal(local);
        // The share attaches the mirror on its queue; a round trip through the queue waits for
        // it, so that the log lines of the first commands read reach the share's log.
        server.currentLocal();
    }
    try {
        server.start(options->port);
    } catch (const vusk::ShareServer::StartError& error) {
        std::cerr << "cannot start: " << error.what() << "\n";
        return 1;
    }

    // Commands come one a line on standard input; a signal ends the run.
    pollfd waits[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    std::string pending;
    for (;;) {
        if (::poll(waits, 2, -1) < 0)
            continue;
        if (waits[0].revents != 0)
            break;
        if (waits[1].revents == 0)
            continue;
        char buffer[4096];
        const auto got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            waits[1].fd = -1; // standard input ended: only a signal stops us now
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const auto answer = run(line, server, local.get());
            // A round trip through the share's queue that reports what waits for its frame:
            // the lines the command caused are printed before its answer.
            server.flushStatus();
            if (answer) {
                std::lock_guard lock(printed);
                std::fputs((*answer + "\n").c_str(), stdout);
                std::fflush(stdout);
            }
        }
    }
    server.stop();
    return 0;
}
