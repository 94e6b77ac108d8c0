#include "server/HttpRequest.h"

#include <algorithm>
#include <utility>

#include "common/CardText.h"
#include "common/Decimal.h"
#include "common/Text.h"

namespace vusk {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A header's name is a token: letters, digits and these marks, nothing else. White space or a
// control in a name is trimmed or taken as its end by lenient readers, and a byte past ASCII is
// read as a character of one encoding or another: "Content-Length" followed by any of them is
// that header for some readers and none for others.
bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

// A Content-Length that every reader takes for the same number: digits, with the optional "+"
// the share has always read, within a signed 64-bit number. A list, a sign, a fraction, another
// base or anything after the digits is read as some number by one reader and as another, or as
// none, by the next.
bool readsOneWay(std::string_view length) {
    return !length.empty() && length.front() != '-' &&
           Decimal::read<std::int64_t>(length).has_value();
}

// Heap bytes of a text kept outside the text itself.
std::size_t heapOf(const std::string& s) {
    static const std::size_t inPlace = std::string().capacity();
    return s.capacity() > inPlace ? s.capacity() + 1 : 0;
}

// A tree node's links and the allocator's own bookkeeping, beside the value it holds.
constexpr std::size_t nodeCost = 48;

} // namespace

std::size_t HttpRequest::footprint() const {
    std::size_t bytes = heapOf(method) + heapOf(path) + heapOf(peer);
    const auto entries = [&bytes](const std::map<std::string, std::string>& table) {
        for (const auto& [key, value] : table)
            bytes += nodeCost + sizeof(std::pair<const std::string, std::string>) + heapOf(key) +
                     heapOf(value);
    };
    entries(query);
    entries(headers);
    for (const auto& name : valuelessHeaders)
        bytes += nodeCost + sizeof(std::string) + heapOf(name);
    return bytes;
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

    // The card ends every line with CR LF and sends each header once. Whatever else a line
    // holds could be read one way here and another way elsewhere: a bare CR or LF ends a line
    // for some readers and so hides the next header from the others, a NUL ends the text for
    // C code, and of two Content-Length or Content-Range lines some take the first.
    const auto broken = [](std::string_view line) {
        return line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
    };
    bool malformed = broken(lines.front());
    bool framed = false;
    int lengths = 0;
    int ranges = 0;
    int hosts = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (broken(line))
            malformed = true;
        // A line that begins with white space continues the one before: read as a line of its
        // own it could hide part of a header, read as a continuation it could change one.
        if (isBlank(line.empty() ? '\0' : line.front())) {
            malformed = true;
            continue;
        }
        const auto pair = Text::splitOmittingEmpty(line, ':', 1);
        const bool hasColon = line.find(':') != std::string_view::npos;
        if (!hasColon || pair.empty())
            continue;
        // "Name : value" is no header "name", yet a reader that trims names would take it for
        // one: a range that some would read and the share would not must not be sent at all.
        if (!isToken(pair[0]))
            malformed = true;
        const auto name = Text::lower(pair[0]);
        if (name == "transfer-encoding")
            framed = true;
        if (name == "content-length")
            ++lengths;
        if (name == "content-range")
            ++ranges;
        const auto value = pair.size() == 2 ? Text::trimSpacesAndTabs(pair[1]) : std::string_view();
        // Every URL of the share's documents is built on the Host as sent, whatever it holds
        // (the documents' writers escape it); only its size is bounded, so that it cannot make
        // every document long. Of two Host lines some readers take the first, the share the last.
        if (name == "host") {
            ++hosts;
            if (value.size() > hostLimit)
                malformed = true;
        }
        if (pair.size() == 1 && !Text::trimSpacesAndTabs(pair[0]).empty() && line.front() != ':')
            req.valuelessHeaders.insert(name);
        if (pair.size() != 2)
            continue;
        req.headers[name] = std::string(value);
    }
    // A block write whose length reads two ways is a body for one reader and the next request
    // for another: its bytes could carry a write that no request of the peer named. Only a PUT
    // has a body the share reads; other methods keep reading such a length as none.
    if (req.method == "PUT" && lengths == 1 &&
        !readsOneWay(req.header("content-length").value_or("")))
        malformed = true;
    if (malformed || lengths > 1 || ranges > 1 || hosts > 1)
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

HttpRequest::Reading HttpRequest::read(std::string_view bytes, std::size_t resumeAt) {
    Reading reading;
    // A head may be headLimit bytes long: its end counts when it begins within them, however
    // the bytes arrived and whatever follows it (a body, the next requests).
    const auto window = bytes.substr(0, headLimit + headEnd.size());
    const auto end = window.find(headEnd, std::min(resumeAt, window.size()));
    if (end == std::string_view::npos) {
        // The end may begin within the last bytes, which a later read completes; past the
        // limit, only an end begun at or before it may still come.
        const auto tail = std::min(bytes.size(), headEnd.size() - 1);
        bool mayEnd = bytes.size() <= headLimit;
        for (auto at = bytes.size() - tail; !mayEnd && at <= headLimit && at < bytes.size(); ++at)
            mayEnd = headEnd.starts_with(bytes.substr(at));
        if (!mayEnd) {
            reading.progress = Progress::headTooLong;
            return reading;
        }
        reading.resumeAt = bytes.size() - tail;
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
