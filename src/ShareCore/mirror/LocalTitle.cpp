#include "mirror/LocalTitle.h"

#include <cmath>
#include <limits>

#include "common/Text.h"
#include "mirror/LocalCatalog.h"

namespace vusk {

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string stringOr(const nlohmann::json& object, const char* key) {
    const auto* v = member(object, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A catalog size: the fraction dropped; a negative number reads as 0.
std::uint64_t sizeOr(const nlohmann::json& object, const char* key) {
    const auto* v = member(object, key);
    if (!v || !v->is_number()) {
        return 0;
    }
    if (v->is_number_unsigned()) {
        return v->get<std::uint64_t>();
    }
    if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        return n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    double d = std::trunc(v->get<double>());
    if (!(d > 0)) {
        return 0;
    }
    if (d >= 18446744073709551615.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(d);
}

std::optional<std::int64_t> featuredOf(const nlohmann::json* v) {
    if (LocalTitle::isTrue(v)) {
        return 0;
    }
    if (!v || !v->is_number()) {
        return std::nullopt;
    }
    std::int64_t n = 0;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        n = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                ? std::numeric_limits<std::int64_t>::max()
                : static_cast<std::int64_t>(u);
    } else if (v->is_number_integer()) {
        n = v->get<std::int64_t>();
    } else {
        double d = std::trunc(v->get<double>());
        if (std::isnan(d)) {
            return std::nullopt;
        }
        if (d >= 9223372036854775807.0) {
            n = std::numeric_limits<std::int64_t>::max();
        } else if (d <= -9223372036854775808.0) {
            n = std::numeric_limits<std::int64_t>::min();
        } else {
            n = static_cast<std::int64_t>(d);
        }
    }
    if (n == 0) {
        return std::nullopt;
    }
    return n;
}

} // namespace

bool LocalTitle::isTrue(const nlohmann::json* value) {
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<LocalTitle> LocalTitle::make(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    return make(object, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<LocalTitle> LocalTitle::make(const nlohmann::json& object, std::string raw) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    LocalTitle t;
    t.name = stringOr(object, "name");
    t.url = stringOr(object, "url");
    if (t.name.empty() || t.url.empty()) {
        return std::nullopt;
    }
    t.lname = Text::lower(t.name);
    t.bytes = sizeOr(object, "bytes");
    t.blocks = sizeOr(object, "blocks");
    t.boot = isTrue(member(object, "boot"));
    t.cat = stringOr(object, "cat");
    t.host = stringOr(object, "host");
    t.gsalso = isTrue(member(object, "gsalso"));
    t.featured = featuredOf(member(object, "featured"));
    t.parent = stringOr(object, "in");
    t.cover = stringOr(object, "cover");
    t.file = LocalCatalog::fileName(t.url);
    if (const auto* parts = member(object, "parts"); parts && parts->is_array()) {
        std::vector<Part> list;
        bool allText = true;
        for (const auto& p : *parts) {
            if (!p.is_string()) {
                allText = false;
                break;
            }
            auto url = p.get<std::string>();
            list.push_back({url, LocalCatalog::fileName(url)});
        }
        if (allText) {
            t.parts = std::move(list);
        }
    }
    t.raw = std::move(raw);
    return t;
}

} // namespace vusk
