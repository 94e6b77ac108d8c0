// Runs one share outside the application: the library folder, the port and the switches come
// from the command line; every new line of the share's log is printed as it appears.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "ShareServer.h"

namespace {

struct Options {
    std::string library;
    std::uint16_t port = vusk::ShareServer::defaultPort;
    bool readOnly = false;
    bool announce = false;
};

int usage() {
    std::cerr << "usage: serve-library --library DIR --port PORT [--read-only] [--announce]\n";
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
        } else {
            return std::nullopt;
        }
    }
    if (options.library.empty())
        return std::nullopt;
    return options;
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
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
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "rescan")
                server.refresh(std::nullopt, std::nullopt);
            else if (!line.empty())
                std::cerr << "unknown command: " << line << "\n";
        }
    }
    server.stop();
    return 0;
}
