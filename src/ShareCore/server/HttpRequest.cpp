#include "server/HttpRequest.h"

#include <algorithm>

#include "common/CardText.h"
#include "common/Decimal.h"
#include "common/Text.h"

namespace vusk {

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

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto pair = Text::splitOmittingEmpty(lines[i], ':', 1);
        if (pair.size() == 1 && lines[i].find(':') != std::string_view::npos &&
            !Text::trimSpacesAndTabs(pair[0]).empty() && lines[i].front() != ':')
            req.valuelessHeaders.insert(Text::lower(pair[0]));
        if (pair.size() != 2)
            continue;
        req.headers[Text::lower(pair[0])] = std::string(Text::trimSpacesAndTabs(pair[1]));
    }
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
