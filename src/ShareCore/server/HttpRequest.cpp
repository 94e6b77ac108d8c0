#include "server/HttpRequest.h"

#include <algorithm>

#include "common/CardText.h"
#include "common/Decimal.h"
#include "common/Text.h"

namespace vusk {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::optional<HttpRequest::Progress> HttpRequest::passesLimits(std::string_view bytes,
                                                               std::size_t end,
                                                               std::size_t resumeAt,
                                                               std::size_t& lineAt) {
    const bool whole = end != std::string_view::npos;
    const auto head = whole ? bytes.substr(0, end) : bytes;
    const auto tooLong = [](std::size_t start, std::size_t length) -> std::optional<Progress> {
        if (start == 0)
            return length > requestLineLimit ? std::optional(Progress::requestLineTooLong)
                                             : std::nullopt;
        return length > headerLineLimit ? std::optional(Progress::headTooLarge) : std::nullopt;
    };
    // Line breaks wholly before resumeAt were found by the readings of fewer of the same bytes:
    // only the bytes since are searched.
    lineAt = std::min(lineAt, head.size());
    for (auto from = std::max(lineAt, std::min(resumeAt, head.size()));;) {
        const auto lineEnd = head.find("\r\n", from);
        if (lineEnd == std::string_view::npos)
            break;
        if (const auto over = tooLong(lineAt, lineEnd - lineAt))
            return over;
        lineAt = lineEnd + 2;
        from = lineAt;
    }
    // The last line, as far as it has come; a CR at its end may begin its line break.
    auto last = head.size() - lineAt;
    if (!whole && last > 0 && head.back() == '\r')
        --last;
    if (const auto over = tooLong(lineAt, last))
        return over;
    // Without an end among the bytes, the head holds all of them but those at their end that
    // may still begin its end.
    auto headLength = end;
    if (!whole) {
        headLength = bytes.size();
        for (auto k = std::min(bytes.size(), headEnd.size() - 1); k > 0; --k)
            if (bytes.ends_with(headEnd.substr(0, k))) {
                headLength -= k;
                break;
            }
    }
    if (headLength > headLimit)
        return Progress::headTooLarge;
    return std::nullopt;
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

    const auto words = Text::splitOmittingEmpty(lines.front(), ' ');
    if (words.size() >= 2) {
        req.method = std::string(words[0]);
        const auto target = Text::splitOmittingEmpty(words[1], '?', 1);
        // A target made only of "?" has no path part: it is routed with an empty path.
        if (!target.empty()) {
            const auto decoded = CardText::percentDecode(target[0]);
            req.path = decoded ? *decoded : std::string(target[0]);
        }
        if (target.size() > 1) {
            for (const auto piece : Text::splitOmittingEmpty(target[1], '&')) {
                const auto pair = Text::splitOmittingEmpty(piece, '=', 1);
                if (pair.empty())
                    continue;
                std::string value;
                if (pair.size() > 1) {
                    const auto decoded = CardText::percentDecode(pair[1]);
                    value = decoded ? *decoded : std::string(pair[1]);
                }
                req.query[std::string(pair[0])] = std::move(value);
            }
        }
    }

    bool malformed = false;
    bool framed = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        // A line that begins with white space continues the one before: read as a line of its
        // own it could hide part of a header, read as a continuation it could change one.
        if (isBlank(line.empty() ? '\0' : line.front())) {
            malformed = true;
            continue;
        }
        const auto pair = Text::splitOmittingEmpty(line, ':', 1);
        const bool hasColon = line.find(':') != std::string_view::npos;
        // "Name : value" is no header "name", yet a reader that trims names would take it for
        // one: a range that some would read and the share would not must not be sent at all.
        if (hasColon && !pair.empty() && isBlank(pair[0].back()))
            malformed = true;
        if (hasColon && !pair.empty() && Text::lower(pair[0]) == "transfer-encoding")
            framed = true;
        if (pair.size() == 1 && hasColon && !Text::trimSpacesAndTabs(pair[0]).empty() &&
            line.front() != ':')
            req.valuelessHeaders.insert(Text::lower(pair[0]));
        if (pair.size() != 2)
            continue;
        req.headers[Text::lower(pair[0])] = std::string(Text::trimSpacesAndTabs(pair[1]));
    }
    if (malformed)
        req.fault = 400;
    else if (framed)
        req.fault = 501;
    return req;
}

std::uint64_t HttpRequest::contentLength() const {
    const auto it = headers.find("content-length");
    if (it == headers.end())
        return 0;
    const auto value = Decimal::read<std::int64_t>(it->second);
    if (!value || *value < 0)
        return 0;
    return static_cast<std::uint64_t>(*value);
}

bool HttpRequest::wantsClose() const {
    const auto it = headers.find("connection");
    return it != headers.end() && Text::lower(it->second) == "close";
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
                                       std::size_t lineAt) {
    Reading reading;
    const auto end = bytes.find(headEnd, std::min(resumeAt, bytes.size()));
    reading.lineAt = lineAt;
    if (const auto over = passesLimits(bytes, end, resumeAt, reading.lineAt)) {
        reading.progress = *over;
        return reading;
    }
    if (end == std::string_view::npos) {
        // The end may begin within the last bytes, which a later read completes.
        reading.resumeAt = bytes.size() - std::min(bytes.size(), headEnd.size() - 1);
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
