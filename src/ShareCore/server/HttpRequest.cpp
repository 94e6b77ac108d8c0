#include "server/HttpRequest.h"

#include <algorithm>
#include <limits>

#include "common/Text.h"

namespace vusk {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string_view trimHorizontal(std::string_view s) {
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t';
    };
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Header names and values are nearly always ASCII; only the rest goes through full case mapping.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return Text::lower(s);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace

std::vector<std::string_view> HttpRequest::splitOmittingEmpty(std::string_view text, char separator,
                                                              std::size_t maxSplits) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != separator)
            continue;
        const bool took = i > start;
        if (took)
            pieces.push_back(text.substr(start, i - start));
        start = i + 1;
        if (took && pieces.size() == maxSplits)
            break;
    }
    if (start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

std::optional<std::string> HttpRequest::percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (!Text::isValidUtf8(out))
        return std::nullopt;
    return out;
}

std::optional<std::uint64_t> HttpRequest::readUnsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::int64_t> HttpRequest::readSigned(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative)
        text.remove_prefix(1);
    // A second sign ("-+5") is no number.
    if (negative && text.starts_with('+'))
        return std::nullopt;
    const auto magnitude = readUnsigned(text);
    constexpr auto maxPositive =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!magnitude || *magnitude > maxPositive + (negative ? 1 : 0))
        return std::nullopt;
    if (!negative)
        return static_cast<std::int64_t>(*magnitude);
    if (*magnitude == maxPositive + 1)
        return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(*magnitude);
}

HttpRequest HttpRequest::fromHead(std::string_view head) {
    HttpRequest req;

    // Lines end at CR LF only; a bare LF stays inside its line.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const auto end = head.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(head.substr(start));
            break;
        }
        lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }

    const auto words = splitOmittingEmpty(lines.front(), ' ');
    if (words.size() >= 2) {
        req.method = std::string(words[0]);
        const auto target = splitOmittingEmpty(words[1], '?', 1);
        // A target made only of "?" has no path part: it is routed with an empty path.
        if (!target.empty()) {
            const auto decoded = percentDecode(target[0]);
            req.path = decoded ? *decoded : std::string(target[0]);
        }
        if (target.size() > 1) {
            for (const auto piece : splitOmittingEmpty(target[1], '&')) {
                const auto pair = splitOmittingEmpty(piece, '=', 1);
                if (pair.empty())
                    continue;
                std::string value;
                if (pair.size() > 1) {
                    const auto decoded = percentDecode(pair[1]);
                    value = decoded ? *decoded : std::string(pair[1]);
                }
                req.query[std::string(pair[0])] = std::move(value);
            }
        }
    }

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto pair = splitOmittingEmpty(lines[i], ':', 1);
        if (pair.size() == 1 && lines[i].find(':') != std::string_view::npos &&
            !trimHorizontal(pair[0]).empty() && lines[i].front() != ':')
            req.valuelessHeaders.insert(lowered(pair[0]));
        if (pair.size() != 2)
            continue;
        req.headers[lowered(pair[0])] = std::string(trimHorizontal(pair[1]));
    }
    return req;
}

std::uint64_t HttpRequest::contentLength() const {
    const auto it = headers.find("content-length");
    if (it == headers.end())
        return 0;
    const auto value = readSigned(it->second);
    if (!value || *value < 0)
        return 0;
    return static_cast<std::uint64_t>(*value);
}

bool HttpRequest::wantsClose() const {
    const auto it = headers.find("connection");
    return it != headers.end() && lowered(it->second) == "close";
}

std::string HttpRequest::connectionHeader() const {
    return wantsClose() ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
}

std::optional<std::string> HttpRequest::header(const std::string& name) const {
    const auto it = headers.find(name);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> HttpRequest::sentHeader(const std::string& name) const {
    if (auto value = header(name))
        return value;
    if (valuelessHeaders.contains(name))
        return std::string();
    return std::nullopt;
}

std::optional<std::string> HttpRequest::param(const std::string& name) const {
    const auto it = query.find(name);
    if (it == query.end())
        return std::nullopt;
    return it->second;
}

HttpRequest::Reading HttpRequest::read(std::string_view bytes, std::size_t resumeAt,
                                       std::size_t limit) {
    Reading reading;
    const auto end = bytes.find(headEnd, std::min(resumeAt, bytes.size()));
    if (end == std::string_view::npos) {
        // The end may begin within the last bytes, which a later read completes.
        reading.resumeAt = bytes.size() - std::min(bytes.size(), headEnd.size() - 1);
        reading.progress = bytes.size() > limit ? Progress::headTooLarge : Progress::incompleteHead;
        return reading;
    }
    reading.resumeAt = end;
    reading.request = fromHead(Text::fromUtf8Lossy(bytes.substr(0, end)));
    reading.bodyStart = end + headEnd.size();
    reading.bodyLength = reading.request->contentLength();
    const auto have = static_cast<std::uint64_t>(bytes.size() - reading.bodyStart);
    reading.progress = have >= reading.bodyLength ? Progress::complete : Progress::incompleteBody;
    return reading;
}

} // namespace vusk
