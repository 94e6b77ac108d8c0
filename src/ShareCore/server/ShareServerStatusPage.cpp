// The page a person sees when opening the share's address in a browser: what the card is
// offered, with links to its JSON documents and to every shared file. Written from the server's
// state, and kept while that state stands.

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>

#include "library/FilesFolder.h"
#include "library/FolderWalk.h"
#include "mirror/LocalCatalog.h"
#include "server/ShareRoutes.h"

namespace vusk {

namespace {

constexpr std::string_view linkStyle = "<a style=\"color:#3fda66\" href=\"";

// Names, labels and the Host header are shown as text, never taken as markup.
std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// "s" unless there is exactly one.
std::string_view plural(std::uint64_t count) {
    return count == 1 ? "" : "s";
}

// Mebibytes with one decimal and always "." as the separator, whatever the process's locale.
std::string mebibytes(std::uint64_t bytes) {
    std::array<char, 64> text{};
    const auto end =
        std::to_chars(text.data(), text.data() + text.size(),
                      static_cast<double>(bytes) / 1048576.0, std::chars_format::fixed, 1)
            .ptr;
    return {text.data(), end};
}

// The mirror's line, when one is attached and has its catalog.
std::string mirrorSection(const LocalCatalog* local) {
    if (!local || !local->enabled())
        return "";
    const auto c = local->counts();
    const std::string hub = std::string(LocalCatalog::prefix) + "/vusk-hub.json";
    std::string line = "<p>" + std::string(LocalCatalog::name) + ": " + std::string(linkStyle) +
                       hub + "\">" + hub + "</a>\n(" + std::to_string(c.titles) + " titles, " +
                       std::to_string(c.images) + " images, " + LocalCatalog::fmtMB(c.bytes) +
                       ", " + std::to_string(c.yours) + " yours, " + std::to_string(c.newer) +
                       " newer";
    if (c.added > 0)
        line += ", " + std::to_string(c.added) + " added";
    return line + ")</p>";
}

// Writing the items of a large library takes a while: they stop short when the share goes.
std::string diskItems(const std::vector<DiskImage>& images, const std::atomic<bool>& stopping) {
    if (images.empty())
        return "<li><i>no disk images found</i></li>";
    std::string items;
    std::size_t written = 0;
    for (const auto& image : images) {
        if (++written % 1024 == 0 && stopping.load(std::memory_order_relaxed))
            break;
        items += "<li><a href=\"/" + FolderWalk::encodePath(image.relPath()) + "\">" +
                 escapeHTML(image.displayName) + "</a> (" + mebibytes(image.bytes) + " MB, " +
                 std::to_string(image.blocks) + " blocks" + (image.bootable ? ", bootable" : "") +
                 ")</li>";
    }
    return items;
}

// Items of conversions still waiting, in the order of the catalog's list.
std::string waitingItems(const std::vector<std::string>& pending, std::string_view what) {
    std::string items;
    for (const auto& name : pending)
        items += "<li><i>" + escapeHTML(name) + " (" + std::string(what) + ")</i></li>";
    return items;
}

std::string audioSection(const AudioCatalog& audio) {
    if (audio.tracks.empty() && audio.pending.empty())
        return {};
    std::string items;
    for (const auto& track : audio.tracks) {
        items += "<li><a href=\"/audio/" + FolderWalk::encodePath(track.fileName) + "\">" +
                 escapeHTML(track.displayName) + "</a> (" + std::to_string(track.secs()) + " s, " +
                 std::to_string(track.bytes / 1024) + " KB)</li>";
    }
    items += waitingItems(audio.pending, "transcoding...");
    return "<p>Audio: " + std::string(linkStyle) + "/vusk-audio.json\">/vusk-audio.json</a>\n(" +
           std::to_string(audio.tracks.size()) + " track" +
           std::string(plural(audio.tracks.size())) + ", u8/21973/mono PCM)</p>\n<ul>" + items +
           "</ul>";
}

std::string picturesSection(const PictureCatalog& pictures) {
    if (pictures.pictures.empty() && pictures.pending.empty())
        return {};
    std::string items;
    for (const auto& picture : pictures.pictures) {
        items += "<li><a href=\"/pictures/" + FolderWalk::encodePath(picture.fileName) + "\">" +
                 escapeHTML(picture.displayName) + "</a> (SHR)</li>";
    }
    items += waitingItems(pictures.pending, "converting...");
    return "<p>Pictures: " + std::string(linkStyle) +
           "/vusk-pictures.json\">/vusk-pictures.json</a>\n(" +
           std::to_string(pictures.pictures.size()) + " still" +
           std::string(plural(pictures.pictures.size())) + ", 320x200 SHR)</p>\n<ul>" + items +
           "</ul>";
}

std::string filesSection(const std::filesystem::path& library, bool writable) {
    const auto documents = FilesFolder::list(library);
    if (documents.empty() && !writable)
        return {};
    std::string items;
    for (const auto& document : documents) {
        items += "<li><a href=\"/files/" + Catalog::urlEncode(document.name) + "\">" +
                 escapeHTML(document.name) + "</a> (" + escapeHTML(document.alias) + ", " +
                 std::to_string(document.bytes) + " bytes)</li>";
    }
    if (documents.empty())
        items = "<li><i>empty; an Apple II program can PUT documents here</i></li>";
    return "<p>Files: " + std::string(linkStyle) + "/files/\">/files/</a>\n(" +
           std::to_string(documents.size()) + " document" + std::string(plural(documents.size())) +
           " in the files folder,\n" + (writable ? "writable" : "read-only") + ")</p>\n<ul>" +
           items + "</ul>";
}

// The categories with the number of disk images, tracks and pictures in each, given as the
// folders of the items of every kind.
std::string categoriesSection(const HubConfig& hub,
                              const std::array<std::vector<std::string>, 3>& folders,
                              const std::atomic<bool>& stopping) {
    if (hub.cats.empty())
        return {};
    std::string items;
    const auto shown = std::min(hub.cats.size(), HubConfig::maxCategories);
    for (std::size_t i = 0; i < shown && !stopping.load(std::memory_order_relaxed); ++i) {
        const auto& cat = hub.cats[i];
        std::size_t count = 0;
        for (const auto& kind : folders)
            count += static_cast<std::size_t>(
                std::count_if(kind.begin(), kind.end(), [&cat](const std::string& folder) {
                    return HubConfig::under(folder, cat.path);
                }));
        items += "<li><a href=\"/search?cat=" + FolderWalk::encodePath(cat.path) + "\">" +
                 escapeHTML(cat.displayLabel()) + "</a> (" + std::to_string(count) + ")</li>";
    }
    return "<p>Apple II categories: " + std::string(linkStyle) +
           "/vusk-your-hub.json\">/vusk-your-hub.json</a>\n(" + std::to_string(hub.cats.size()) +
           ", what the card lists under Your source)</p>\n<ul>" + items + "</ul>";
}

} // namespace

ShareReply ShareRoutes::statusPage(const std::string& base) const {
    // The mirror's line is small and its counts change without the share knowing: the page is
    // kept for the line as it is now.
    const auto mirror = mirrorSection(c_.local);
    const auto answer = [](ShareDocuments::Text page) {
        if (!page)
            return ShareReply::empty(503);
        return ShareReply::text(200, "text/html; charset=utf-8", std::move(page));
    };
    if (!documents_) {
        static const std::atomic<bool> going{false};
        return answer(std::make_shared<const std::string>(*indexHTML(base, mirror, going)));
    }
    // A page of a large library takes a while to write: it is written off the queue, which
    // answers the card meanwhile. It is written from the library as it stands, which the share
    // leaves as it is until the page is done.
    ShareReply reply;
    reply.later = [documents = documents_, routes = *this, base, mirror,
                   key = "index\n" + filesStamp() + "\n" + base + "\n" + mirror,
                   answer](ShareReply::Deliver deliver) {
        documents->fetch(
            key,
            [routes, base, mirror](std::uint64_t room, const std::atomic<bool>& stopping) {
                auto text = routes.indexHTML(base, mirror, stopping);
                if (text && text->size() > room)
                    text.reset();
                return text;
            },
            [deliver, answer](ShareDocuments::Text page) { deliver(answer(std::move(page))); });
    };
    return reply;
}

std::optional<std::string> ShareRoutes::indexHTML(const std::string& base,
                                                  const std::string& mirror,
                                                  const std::atomic<bool>& stopping) const {
    const auto images = c_.library.catalog.images.size();
    const auto pages = static_cast<std::uint64_t>(c_.library.catalog.pages());
    std::string page =
        "<!doctype html><meta charset=utf-8><title>Vusk Image Manager</title>\n<body "
        "style=\"font-family: ui-monospace, monospace; background:#111; color:#3fda66; "
        "padding:2em\">\n<h1>] Vusk IMAGE MANAGER</h1>\n<p>Image Source URL for the card: "
        "<code style=\"color:#fff\">";
    page += escapeHTML(base);
    page += "</code></p>\n";
    page += categoriesSection(c_.hub,
                              {c_.library.itemFolders(YourHub::Kind::disks),
                               c_.library.itemFolders(YourHub::Kind::audio),
                               c_.library.itemFolders(YourHub::Kind::pictures)},
                              stopping);
    page += "\n<p>Catalog: " + std::string(linkStyle) +
            "/vusk-volumes.json\">/vusk-volumes.json</a>\n(";
    page += std::to_string(images) + " disk images, " + std::to_string(pages) + " page" +
            std::string(plural(pages));
    page += ",\n";
    page += c_.writable ? "writable" : "read-only";
    page += ")</p>\n<ul>";
    page += diskItems(c_.library.catalog.images, stopping);
    page += "</ul>\n";
    page += audioSection(c_.library.audio) + "\n";
    page += picturesSection(c_.library.pictures) + "\n";
    page += filesSection(c_.library.folder, c_.writable);
    page += "\n";
    page += mirror;
    page += "</body>";
    if (stopping.load())
        return std::nullopt;
    return page;
}

} // namespace vusk
