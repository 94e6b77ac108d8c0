#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mirror/LocalCatalog.h"

namespace vusk {

// What one sync of the mirror does, planned from the record and the catalog just fetched,
// without touching the disk: which retired titles are kept for the user's images, which
// recorded images are gone, which files already in the folder are adopted as the user's, and
// which images are checked or fetched, with the bytes the fetches need. The mirror plans and
// then applies the plan under its lock. A catalog may name millions of images: the plan holds
// places of the titles' texts, never copies of them.
struct SyncPlan {
    // A catalog file as found in "disks" before the planning.
    struct OnDisk {
        bool exists = false;  // the name leads to a file (a link is followed)
        bool regular = false; // a regular file of its own, no link
        std::uint64_t bytes = 0;
        std::int64_t mtime = 0;
    };
    // The catalog's files found in "disks", by their place in the catalog's order: each
    // title's own file, then those of its parts. A catalog may name millions of files of which
    // the folder holds few, so only those found are held.
    class Disk {
    public:
        // Room for what may be found at so many places, taken at once: its pages are only made
        // as it fills, where a list grown by doubling leaves every smaller one in the heap.
        void reserve(std::size_t places) { found_.reserve(places); }
        // Adds what was found at a place after every place added before; nothing found there
        // (no name, or a link that leads nowhere) is not added.
        void add(std::uint32_t place, const OnDisk& found);
        // What was found at a place, or nothing.
        std::optional<OnDisk> at(std::uint32_t place) const;
        std::size_t found() const { return found_.size(); }

    private:
        struct Found {
            std::uint64_t bytes = 0;
            std::int64_t mtime = 0;
            std::uint32_t place = 0;
            bool exists = false;
            bool regular = false;
        };
        std::vector<Found> found_;
    };

    struct Input {
        // Before the sync: the mirror's own, shared and never changed.
        std::shared_ptr<const std::vector<LocalTitle>> titles;
        // Just fetched: the very list of titles when the catalog came back unchanged.
        std::shared_ptr<const std::vector<LocalTitle>> catalog;
        // The record with the files present in "disks", read in place; none for an empty one.
        const ImageRecord* record = nullptr;
        std::shared_ptr<const CopyMap> mirror; // image address to copy's address, or none
        LocalCatalog::Reset reset;
        std::string catalogHost; // the host the catalog came from
        Disk disk;               // the catalog's files found in "disks"
    };

    std::unordered_set<std::string> resetFiles; // fetched again although present
    std::vector<std::string> notYours;     // reset images no longer in the catalog: yours no more
    std::vector<LocalTitle> kept;          // titles gone from the catalog, kept as retired
    std::vector<std::string> newlyRetired; // names of the kept titles retired by this sync
    std::vector<std::string> gone;         // recorded images to forget, in record order
    std::vector<std::string> presentGone;  // those of them in the folder, to delete
    bool tooMany = false;                  // too many to delete: none are, none forgotten
    // The catalog with the kept titles merged in, never changed once planned.
    std::shared_ptr<const std::vector<LocalTitle>> titles;
    // Unrecorded catalog files found in the folder, each to be recorded as the user's: where
    // its title's address names it, and the file's size and time; in order of their names.
    struct Adopted {
        std::uint32_t title = 0;
        std::uint32_t part = 0; // 0 for the title's own file, else that part
        std::uint64_t bytes = 0;
        std::int64_t mtime = 0;
    };
    std::vector<Adopted> adopted;
    // The file name and the record's entry of adopted[i]: the user's, with no tag.
    std::string_view adoptedFile(std::size_t i) const;
    LocalImage adoptedImage(std::size_t i) const;
    // Every catalog image, grouped by host: the title of titles whose address names it and
    // which of its addresses (0 its own, else that part), and whether it is fetched.
    struct Work {
        std::uint32_t title = 0;
        std::uint32_t part = 0;
        bool fetch = false;
    };
    std::vector<Work> work;
    std::shared_ptr<const CopyMap> mirror; // image address to copy's address, never null
    std::int64_t fetches = 0;              // work items to fetch
    // Their bytes by the catalog, saturated; a claim past the largest image a download takes
    // counts nothing.
    std::uint64_t need = 0;

    // The work item of work[i].
    LocalCatalog::WorkItem item(std::size_t i) const;

    static SyncPlan make(Input input);

    // Looks up the catalog's files in the folder, for Input::disk.
    static Disk look(const std::filesystem::path& disks, const std::vector<LocalTitle>& catalog);
};

} // namespace vusk
