#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vusk {

// One request as the card sent it. Reading is a pure function over the bytes gathered so far,
// so the connection code only feeds it and acts on what it says.
struct HttpRequest {
    std::string method; // the first word of the request line, exactly as sent
    std::string path;   // the target before its first "?", percent-decoded once
    std::map<std::string, std::string> query;   // keys as sent, values percent-decoded
    std::map<std::string, std::string> headers; // names lower-cased, values trimmed
    // Names (lower-cased) of header lines with nothing after the colon. They are not headers,
    // but a write must still know that its range line was sent and could not be read.
    std::set<std::string> valuelessHeaders;
    std::string peer; // the sender's address as text, set by the connection; empty when unknown
    // The code that refuses the head as sent, before anything is routed: 400 for a head that
    // one reader could take one way and another reader another way (a CR, LF or NUL inside a
    // line, a header's name that is not a token, a line folded onto the one before, a second
    // Content-Length, Content-Range or Host line, a PUT whose Content-Length is not plain
    // digits), any of which could hide a header, a range or a request, and for a Host longer
    // than hostLimit; 501 for a Transfer-Encoding of any value (only bodies framed by
    // Content-Length are read). None for a head the share may act on.
    std::optional<int> fault;

    // Parses a head (without its final CR LF CR LF); never fails.
    static HttpRequest fromHead(std::string_view head);

    // The body length the "content-length" header announces; 0 when it is missing, unreadable,
    // negative or too large for a signed 64-bit number (a PUT with such a length is a fault).
    std::uint64_t contentLength() const;

    // The request asked for the connection to end after the reply.
    bool wantsClose() const;
    // "Connection: close\r\n" or "Connection: keep-alive\r\n".
    std::string connectionHeader() const;

    // The value of a header (name lower-cased), or none.
    std::optional<std::string> header(const std::string& name) const;
    // As header(), but a line that named the header with no value gives an empty text.
    std::optional<std::string> sentHeader(const std::string& name) const;
    // The value of a query parameter, or none.
    std::optional<std::string> param(const std::string& name) const;

    // The longest head: a connection whose head's end does not begin within its first
    // headLimit bytes is closed without a reply, however its bytes arrive. No line has a bound
    // of its own: an address the share publishes may be several kilobytes long.
    static constexpr std::size_t headLimit = 262144;
    static constexpr std::string_view headEnd = "\r\n\r\n";
    // The longest Host value: a host name of 255 bytes, a colon and a port of five digits. Any
    // other value is taken as sent.
    static constexpr std::size_t hostLimit = 261;

    // About how many bytes of the heap the parsed request holds: a head of many short lines
    // parses into many more bytes than it has.
    std::size_t footprint() const;

    enum class Progress {
        incompleteHead, // no head end yet; read more
        headTooLong,    // no head end within the head limit: the connection is closed
        incompleteBody, // head parsed; fewer body bytes than announced
        complete,       // head parsed and the whole body is there
    };

    struct Reading;

    // Where a request stands, given every byte read for it so far (bytes past its body belong to
    // the requests after it). The search for the head's end
    // starts at resumeAt, the value that the last reading of fewer of the same bytes gave, so
    // that a head trickling in byte by byte is not searched again from its start each time.
    static Reading read(std::string_view bytes, std::size_t resumeAt = 0);
};

struct HttpRequest::Reading {
    Progress progress = Progress::incompleteHead;
    std::optional<HttpRequest> request; // present once the head is whole
    std::size_t bodyStart = 0;          // offset of the first body byte in the bytes read
    std::uint64_t bodyLength = 0;       // the announced body length
    std::size_t resumeAt = 0;           // where the next search for the head's end may start
};

} // namespace vusk
