/*
 * Runs a Python script as a child process that plays a web site, and gives a test its addresses
 * and files. The constructor hands the script a pipe as standard output and waits there for three
 * port numbers, so a constructed object has its ports known. The URL builders draw on those ports,
 * put() writes into the folder passed to the script as its root, and the request log is read and
 * cleared over HTTP. The destructor ends the child.
 */
#pragma once

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempFolder.h"

namespace vusk::testing {

// The fake catalog web site of tests/support/fake_catalog_site.py, started on loopback on
// ephemeral ports for one test and stopped with it. Its files live in a temp folder.
class FakeCatalogSite {
public:
    explicit FakeCatalogSite(double slowSeconds = 2.0) {
        int out[2];
        if (::pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        std::string script = std::string(VUSK_TEST_SUPPORT_DIR) + "/fake_catalog_site.py";
        std::string root = files_.path().string();
        // 2.0 becomes "2.000000".
        std::string slow = std::to_string(slowSeconds);
        // Spawned, not forked: forking a process under the address sanitizer is slow.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's descriptor 1 becomes the pipe's write end, so what the script prints arrives
        // at out[0].
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Debian's interpreter when there is one: a python3 on PATH may be a slow shim.
        std::string python =
            ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::vector<std::string> args{python, script, "--root", root, "--slow", slow};
        std::vector<char*> argv;
        // argv points into the strings of args, so args must neither grow nor go away before the
        // spawn.
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // A failed spawn is not reported here: with no writer left on the pipe, the read below
        // meets its end and throws.
        if (::posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent's write end must be closed by now, or a child that exits without printing
        // would leave fscanf waiting for ever.
        FILE* in = ::fdopen(out[0], "r");
        if (!in || std::fscanf(in, "%d %d %d", &port_, &silentPort_, &refusedPort_) != 3) {
            if (in) {
                std::fclose(in);
            }
            throw std::runtime_error("the fake catalog site did not start");
        }
        std::fclose(in);
    }
    ~FakeCatalogSite() {
        // The guard matters: kill with -1 would signal every process it may reach. Waiting reaps
        // the child before files_ is destroyed, which happens after this body.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and reap the same process a second time.
    FakeCatalogSite(const FakeCatalogSite&) = delete;
    FakeCatalogSite& operator=(const FakeCatalogSite&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& mode, const std::string& name) const {
        return base() + mode + "/" + name;
    }
    std::string silentURL(const std::string& name) const {
        return "http://127.0.0.2:" + std::to_string(silentPort_) + "/files/" + name;
    }
    std::string silentHost() const { return "127.0.0.2:" + std::to_string(silentPort_); }
    std::string refusedURL(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(refusedPort_) + "/files/" + name;
    }
    std::string refusedHost() const { return "127.0.0.1:" + std::to_string(refusedPort_); }

    void put(const std::string& name, const std::string& bytes) const { files_.write(name, bytes); }
    std::filesystem::path path(const std::string& name) const { return files_.path() / name; }

    // The requests the site has seen, "METHOD /path" each.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::istringstream in(get(base() + "__log"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    void clearRequests() const { get(base() + "__clear"); }

private:
    // libcurl may call this several times for one body; returning less than it was given would
    // abort the transfer.
    static size_t collect(char* data, size_t size, size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    }
    static std::string get(const std::string& url) {
        std::string body;
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        // Keeps libcurl from using signals, which matters in programs with several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_perform(c);
        curl_easy_cleanup(c);
        return body;
    }

    TempFolder files_;
    pid_t pid_ = -1;
    int port_ = 0;
    int silentPort_ = 0;
    int refusedPort_ = 0;
};

} // namespace vusk::testing
