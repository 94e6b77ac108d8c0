#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vusk {

// One title of the maker's online disk catalog as the local mirror keeps it, or one image the
// user added to the mirror's folder.
struct LocalTitle {
    struct Part {
        std::string url;
        std::string file;
        bool operator==(const Part&) const = default;
    };

    std::string name;
    std::string lname; // name lower-cased; the key of every order of titles
    std::uint64_t bytes = 0;
    std::uint64_t blocks = 0;
    bool boot = false;
    std::string cat;
    std::string host; // "gs" or "" means the Apple IIgs only
    bool gsalso = false;
    std::optional<std::int64_t> featured;
    std::string parent; // the catalog's "in"
    std::string cover;
    std::string url;
    std::string file; // the local file name of url
    std::vector<Part> parts;
    // The catalog's object as compact JSON text, unknown keys and all: parsed again only for
    // the few titles written back to "kept.json", so that a large catalog costs its text, not
    // a document tree per title.
    std::string raw = "{}";
    bool retired = false;
    bool added = false;

    // Runs only on the Apple IIgs.
    bool gsOnly() const { return (host.empty() ? std::string("gs") : host) == "gs"; }

    // The title of one catalog object, or none when it lacks a name or an address.
    static std::optional<LocalTitle> make(const nlohmann::json& object);
    // The same from the object's fields that a title reads (any others may be left out) and
    // the object's own text, which becomes raw.
    static std::optional<LocalTitle> make(const nlohmann::json& fields, std::string raw);

    // Only the JSON boolean true is true (a number 1 is not).
    static bool isTrue(const nlohmann::json* value);

    bool operator==(const LocalTitle&) const = default;
};

} // namespace vusk
