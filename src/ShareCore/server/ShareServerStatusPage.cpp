// The page a person sees when opening the share's address in a browser: what the card is
// offered, with links to its JSON documents and to every shared file. Written anew for every
// request, from the server's state as it stands when the request comes.

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>

#include "common/Text.h"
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

// A text from outside as the page shows it: as the log shows it, each control character written
// out, so that a bidirectional override cannot show a name that ends in ".exe" as one that ends
// in ".txt", nor a line break or a terminal's control sequence hide what follows; then as text,
// never as markup.
std::string shownText(std::string_view text) {
    return escapeHTML(Text::escapeControls(text));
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

// The mirror's line, when one is attached and has its catalog. The mirror guards its own state:
// its counts may be read off the share's queue.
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
                 shownText(image.displayName) + "</a> (" + mebibytes(image.bytes) + " MB, " +
                 std::to_string(image.blocks) + " blocks" + (image.bootable ? ", bootable" : "") +
                 ")</li>";
    }
    return items;
}

// Items of conversions still waiting, in the order of the catalog's list.
std::string waitingItems(const std::vector<std::string>& pending, std::string_view what) {
    std::string items;
    for (const auto& name : pending)
        items += "<li><i>" + shownText(name) + " (" + std::string(what) + ")</i></li>";
    return items;
}

std::string audioSection(const AudioCatalog& audio) {
    if (audio.tracks.empty() && audio.pending.empty())
        return {};
    std::string items;
    for (const auto& track : audio.tracks) {
        items += "<li><a href=\"/audio/" + FolderWalk::encodePath(track.fileName) + "\">" +
                 shownText(track.displayName) + "</a> (" + std::to_string(track.secs()) + " s, " +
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
                 shownText(picture.displayName) + "</a> (SHR)</li>";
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
                 shownText(document.name) + "</a> (" + shownText(document.alias) + ", " +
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
                 shownText(cat.displayLabel()) + "</a> (" + std::to_string(count) + ")</li>";
    }
    return "<p>Apple II categories: " + std::string(linkStyle) +
           "/vusk-your-hub.json\">/vusk-your-hub.json</a>\n(" + std::to_string(hub.cats.size()) +
           ", what the card lists under Your source)</p>\n<ul>" + items + "</ul>";
}

} // namespace

ShareReply ShareRoutes::statusPage(const std::string& base) const {
    const auto answer = [](ShareDocuments::Text page) {
        if (!page)
            return ShareReply::empty(503);
        return ShareReply::text(200, "text/html; charset=utf-8", std::move(page));
    };
    // The page holds what it is written from: the library, the categories and the mirror as
    // they are now, which the share never changes but replaces, and the setting of now.
    Context state = c_;
    state.held = nullptr;
    if (!documents_) {
        static const std::atomic<bool> going{false};
        auto page = indexHTML(state, base, going);
        return answer(page ? std::make_shared<const std::string>(std::move(*page)) : nullptr);
    }
    // A page of a large library takes a while to write: it is written off the queue, which
    // answers the card meanwhile. Those who ask for the page of the same address while it is
    // being written get that one.
    ShareReply reply;
    reply.later = [documents = documents_, state = std::move(state), base,
                   answer](ShareReply::Deliver deliver) {
        documents->fetch(
            "index\n" + base,
            [state, base](std::uint64_t room, const std::atomic<bool>& stopping) {
                auto text = indexHTML(state, base, stopping);
                if (text && text->size() > room)
                    text.reset();
                return text;
            },
            [deliver, answer](ShareDocuments::Text page) { deliver(answer(std::move(page))); },
            state.asker);
    };
    return reply;
}

std::optional<std::string> ShareRoutes::indexHTML(const Context& state, const std::string& base,
                                                  const std::atomic<bool>& stopping) {
    const auto& library = *state.library;
    const auto images = library.catalog.images.size();
    const auto pages = static_cast<std::uint64_t>(library.catalog.pages());
    std::string page =
        "<!doctype html><meta charset=utf-8><title>Vusk Image Manager</title>\n<body "
        "style=\"font-family: ui-monospace, monospace; background:#111; color:#3fda66; "
        "padding:2em\">\n<h1>] Vusk IMAGE MANAGER</h1>\n<p>Image Source URL for the card: "
        "<code style=\"color:#fff\">";
    page += shownText(base);
    page += "</code></p>\n";
    page += categoriesSection(*state.hub,
                              {library.itemFolders(YourHub::Kind::disks),
                               library.itemFolders(YourHub::Kind::audio),
                               library.itemFolders(YourHub::Kind::pictures)},
                              stopping);
    page += "\n<p>Catalog: " + std::string(linkStyle) +
            "/vusk-volumes.json\">/vusk-volumes.json</a>\n(";
    page += std::to_string(images) + " disk images, " + std::to_string(pages) + " page" +
            std::string(plural(pages));
    page += ",\n";
    page += state.writable ? "writable" : "read-only";
    page += ")</p>\n<ul>";
    page += diskItems(library.catalog.images, stopping);
    page += "</ul>\n";
    page += audioSection(library.audio) + "\n";
    page += picturesSection(library.pictures) + "\n";
    page += filesSection(library.folder, state.writable);
    page += "\n";
    page += mirrorSection(state.local.get());
    page += "</body>";
    if (stopping.load())
        return std::nullopt;
    return page;
}

} // namespace vusk
