#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vusk {

// The command line of the snapshot mode, which renders the main window into a PNG file
// without a display and ends the process.
struct SnapshotOptions {
    std::string pngPath;
    std::optional<std::string> library; // the argument after the PNG path, unless an option
    std::optional<std::string> theme;
    std::optional<std::string> localDir;
    std::optional<std::string> local;
    bool localSortStatus = false;
    std::optional<std::string> logLines;
    std::optional<std::string> sheet;
    double width = 1240;
    double height = 800;

    // None unless an argument is exactly "--snapshot" and another follows it. The first
    // argument is the program's own path. Each option counts at its first appearance; its
    // value is the next argument, whatever it holds.
    static std::optional<SnapshotOptions> parse(const std::vector<std::string>& args);
};

// "--size" as width "x" height: split at every lower-case "x", empty pieces dropped, pieces
// that are not wholly a number dropped; exactly two numbers left are the size.
std::optional<std::pair<double, double>> parseSnapshotSize(const std::string& text);

// Whether a picture of that many points a side, at twice as many pixels, may be made: finite,
// above zero and at most 16384 points each way.
bool snapshotSizeFits(double width, double height);

class ShareModel;

// Sets the model up as the options say: the library folder (stored, then rescanned), the look
// (stored), the mirror and its selection, and the log lines.
void prepareSnapshot(ShareModel& model, const SnapshotOptions& options);

// The whole run, in a process whose QApplication runs on the offscreen platform: prints one
// line, puts the stored "folder" and "theme" back, and gives the exit status.
int runSnapshot(const SnapshotOptions& options);

} // namespace vusk
