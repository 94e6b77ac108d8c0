#pragma once
// What the tests of the model's parts share: library items made by hand, and a count of a
// signal's emissions.
#include <string>

#include <QObject>

namespace vusk::testing {

// A library item of a kind (DiskImage, AudioTrack, StillPic) in a folder, named and with its
// file's ending.
template <typename Item>
Item item(const std::string& folder, const std::string& name, const char* ending) {
    Item made;
    made.folder = folder;
    made.fileName = name + ending;
    made.displayName = name;
    return made;
}

// Counts a signal's emissions.
struct Emissions {
    template <typename Sender, typename Signal> Emissions(const Sender* sender, Signal signal) {
        QObject::connect(sender, signal, [this] { ++count; });
    }
    int count = 0;
};

} // namespace vusk::testing
