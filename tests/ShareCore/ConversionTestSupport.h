#pragma once

// Real folders, files and programs for the converter tests.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"

namespace vusk::testing {

// Sets (or, with none, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str()))
            old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> old_;
};

inline void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A shell script that the converters can start as a program.
inline std::filesystem::path writeProgram(const std::filesystem::path& file,
                                          std::string_view body) {
    writeFile(file, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return file;
}

// Sets the file's own modification time (a link itself, not its target).
inline void setModified(const std::filesystem::path& file, long long seconds, long nanoseconds) {
    timespec times[2]{{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Whether anything at all, a dangling link included, is at the path.
inline bool present(const std::filesystem::path& file) {
    return std::filesystem::exists(std::filesystem::symlink_status(file));
}

// Stands in for img2shr.py: logs its arguments, then behaves as the file "mode" beside it says.
// Each picture it writes is filled with the number of its run, so conversions can be told apart.
inline constexpr const char* standInScript = R"(import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "args.log"), "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\n")
with open(os.path.join(here, "args.log")) as log:
    run = len(log.readlines())
mode_file = os.path.join(here, "mode")
mode = open(mode_file).read().strip() if os.path.exists(mode_file) else "ok"
sizes = {"ok": 32712, "preview": 32712, "short": 32711, "long": 32713, "fail": 32712}
if mode in sizes:
    with open(sys.argv[2], "wb") as out:
        out.write(bytes([run]) * sizes[mode])
if mode in ("preview", "short", "fail"):
    with open(sys.argv[2] + "_preview.png", "wb") as out:
        out.write(b"preview %d" % run)
sys.exit(1 if mode == "fail" else 0)
)";

} // namespace vusk::testing
