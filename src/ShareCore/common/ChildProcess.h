#pragma once

#include <optional>
#include <string>
#include <vector>

// Runs the external programs the converters depend on (ffmpeg, python3).
namespace vusk::ChildProcess {

// Starts program with args (argv[0] is the program's path) on /dev/null for standard input,
// output and error, inheriting no other descriptor, and waits for it without a time limit.
// The exit status; 128 + the signal's number for a program killed by a signal; none when it
// could not be started.
std::optional<int> run(const std::string& program, const std::vector<std::string>& args);

} // namespace vusk::ChildProcess
