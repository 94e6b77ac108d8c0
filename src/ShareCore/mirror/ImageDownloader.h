#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "mirror/HostBackoff.h"
#include "mirror/WebFetch.h"

namespace vusk {

// Fetches the mirror's image files into its "disks" folder. Each download goes to a part file
// beside its name, is checked against the reply's announced length and takes its name only
// whole; a failing one is tried three times. A host that gives no reply twice in a row is set
// aside, so that its images wait until the rest are done. It also asks a catalog host for an
// image's current tag, and compares a file with an MD5 tag.
//
// Every operation may be called from any thread. Its own lock is never held while it calls
// out (the log, the clock, a placement).
class ImageDownloader {
public:
    // The catalog or an image was not obtained; the text says why.
    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
        std::string text() const { return what(); }
    };
    // What one image's download came to.
    struct Fetched {
        std::string tag; // the reply's validator, empty when it had none
        std::uint64_t size = 0;
    };
    struct HostAside {}; // its host is not answering: the image waits until the rest are done
    struct Stopped {};   // the downloads were stopped
    struct NoCopy {};    // the copy host has no copy: the image's own address is asked
    struct Kept {};      // its placement kept it out of the folder
    using Outcome = std::variant<Fetched, HostAside, Stopped, NoCopy, Kept, Failure>;

    // What it is made from.
    struct Parts {
        std::filesystem::path disks;              // the folder the images go to
        std::function<double()> now;              // Unix time in seconds, with fraction
        std::function<void(double)> sleep;        // pauses the calling thread for so many seconds
        std::function<double()> timeout;          // seconds a request may wait for data
        std::unordered_set<std::string> askHosts; // the hosts remoteTag asks
        std::function<void(const std::string&)> log;
    };

    // How a checked download took its place.
    struct Placement {
        enum class Kind {
            placed, // the part file took its name
            kept,   // the image is to stay as it is: the part file is dropped
            failed, // it could not take its name: the attempt failed, for this reason
        };
        Kind kind = Kind::placed;
        std::string failure;
    };
    // Moves a checked download, the part file, onto its name (target), or keeps it out.
    using Place =
        std::function<Placement(const std::filesystem::path& part,
                                const std::filesystem::path& target, const Fetched& fetched)>;

    // The largest image taken, twice the largest disk the card can mount: every image of a
    // ProDOS volume, of up to 65536 blocks behind a 2MG header with comment and creator
    // chunks of any sensible length, fits well within it. A reply that runs past it is no
    // image, and is not asked for again.
    static constexpr std::int64_t maxImageBytes = 64 * 1024 * 1024;

    explicit ImageDownloader(Parts parts);
    ImageDownloader(const ImageDownloader&) = delete;
    ImageDownloader& operator=(const ImageDownloader&) = delete;

    // Downloads url into "disks" as file. again: the last try for a host that was set aside
    // (one attempt, made although the host is aside); copy: url is the copy host's, which
    // answers NoCopy in place of an HTTP error. Without place the checked download is renamed
    // onto its name. Never leaves a part file behind, and replaces the file only with a whole
    // download.
    Outcome fetch(const std::string& url, const std::string& file, bool again, bool copy,
                  const Place& place = {});
    // The plain placement: renames part onto target.
    static Placement moveIntoPlace(const std::filesystem::path& part,
                                   const std::filesystem::path& target);

    // The image's current tag as its host gives it with a HEAD request; empty when the host is
    // not one to ask, is aside, or gave no usable answer.
    std::string remoteTag(const std::string& url);
    // Whether the file in "disks" has the bytes the tag names: true also when the tag is no
    // MD5 (it cannot be compared), false when the file cannot be read.
    bool sameBytes(const std::string& file, const std::string& tag) const;

    // Performs one request that stop() ends at once, as it ends the downloads (its body bytes
    // do not count into received()); none when the downloads are stopped.
    std::optional<WebFetch::Result> request(WebFetch::Options asked);

    // Ends the running downloads and requests at once and refuses new ones until resume().
    void stop();
    void resume();
    bool stopping() const;
    // The body bytes the running downloads have received so far.
    std::uint64_t received() const;

    // The back-off.
    bool isAside(const std::string& host) const;
    // Whether the host is aside and still resting, when a host set aside rests for so many
    // seconds before it is asked again.
    bool isResting(const std::string& host, double rest) const;
    std::int64_t misses(const std::string& host) const;
    void clearHosts();

    // The lower-cased host part of a URL text, by which the back-off knows its hosts.
    static std::string host(std::string_view url);

private:
    // A running download, so that a stop can cancel it and the progress count it.
    struct Transfer {
        std::atomic<bool> cancelled{false};
        std::atomic<std::int64_t> received{0};
    };

    // One image's download, the same for each attempt.
    struct Attempt {
        std::string url;
        std::string host;
        std::filesystem::path target;
        std::filesystem::path part;
        bool copy = false;
        const Place& place;
    };

    // One attempt: the outcome that ends the download, or none when it failed for the reason
    // left in failure and may be tried again.
    std::optional<Outcome> attempt(const Attempt& a, std::string& failure);
    double now() const;
    void pause(double seconds) const;
    void log(const std::string& line) const;
    void hostMissed(const std::string& host);
    void hostAnswered(const std::string& host);
    // Registers a download; none when the downloads are stopped.
    std::shared_ptr<Transfer> begin(std::int64_t& id);
    void end(std::int64_t id);

    const Parts parts_;
    mutable std::mutex lock_;
    bool stopped_ = false;
    HostBackoff backoff_;
    std::map<std::int64_t, std::shared_ptr<Transfer>> transfers_;
    std::int64_t nextTransfer_ = 1;
};

} // namespace vusk
