#include "server/HttpRequest.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vusk;
using namespace std::string_literals;

namespace {

using Params = std::map<std::string, std::string>;

struct HeadRow {
    const char* head;
    const char* method;
    const char* path;
    Params query;
};

const std::vector<HeadRow> headRows = {
    {"GET /vusk-volumes.json HTTP/1.1", "GET", "/vusk-volumes.json", {}},
    {"GET /files?fmt=txt&x=%41+B HTTP/1.1", "GET", "/files", {{"fmt", "txt"}, {"x", "A+B"}}},
    {"GET /a%zz HTTP/1.1", "GET", "/a%zz", {}},
    {"GET /Lode%20Runner.po HTTP/1.1", "GET", "/Lode Runner.po", {}},
    {"GET /caf%C3%A9.po", "GET", "/caf\u00e9.po", {}},
    {"GET /bad%FF.po", "GET", "/bad%FF.po", {}}, // not UTF-8: kept undecoded
    {"GET /trunc%4 HTTP/1.1", "GET", "/trunc%4", {}},
    {"GET    /spaced   HTTP/1.1", "GET", "/spaced", {}},
    {"get /x HTTP/1.1", "get", "/x", {}},
    {"GET", "", "", {}},
    {"", "", "", {}},
    {"GET ?x HTTP/1.1", "GET", "x", {}},
    {"GET /s? HTTP/1.1", "GET", "/s", {}},
    {"GET ??? HTTP/1.1", "GET", "", {}},
    {"GET /s?a&b=&=c&d=e=f&&g=%zz&h=%C3%A9 HTTP/1.1",
     "GET",
     "/s",
     {{"a", ""}, {"b", ""}, {"c", ""}, {"d", "e=f"}, {"g", "%zz"}, {"h", "\u00e9"}}},
    {"GET /s?q=one&q=two HTTP/1.1", "GET", "/s", {{"q", "two"}}},
    {"GET /s?k%20ey=v HTTP/1.1", "GET", "/s", {{"k%20ey", "v"}}},
    {"GET /a??b HTTP/1.1", "GET", "/a", {{"?b", ""}}},
};

TEST(HttpRequest, HeadsParseAsTheCardSendsThem) {
    for (const auto& row : headRows) {
        SCOPED_TRACE(row.head);
        const auto req = HttpRequest::fromHead(row.head);
        EXPECT_EQ(req.method, row.method);
        EXPECT_EQ(req.path, row.path);
        EXPECT_EQ(req.query, row.query);
    }
}

TEST(HttpRequest, HeaderNamesAreLowerCasedAndValuesTrimmed) {
    const auto req = HttpRequest::fromHead("PUT /x HTTP/1.1\r\n"
                                           "Host: 10.0.0.2:8271\r\n"
                                           "Content-Range:\t bytes 0-511/143360 \t\r\n"
                                           "X-Empty:   \r\n"
                                           "X-Nothing:\r\n"
                                           "No colon here\r\n"
                                           "Name : spaced\r\n"
                                           ":lead: value\r\n"
                                           "Bare\nLF: kept\r\n"
                                           "host: later");
    const std::map<std::string, std::string> expected{
        {"host", "later"}, {"content-range", "bytes 0-511/143360"},
        {"x-empty", ""},   {"name ", "spaced"},
        {"lead", "value"}, {"bare\nlf", "kept"},
    };
    EXPECT_EQ(req.headers, expected);
    // A line with nothing after its colon is no header, but it was sent.
    EXPECT_EQ(req.valuelessHeaders, std::set<std::string>{"x-nothing"});
    EXPECT_EQ(req.sentHeader("x-nothing"), std::optional<std::string>(""));
    EXPECT_EQ(req.sentHeader("x-empty"), std::optional<std::string>(""));
    EXPECT_EQ(req.sentHeader("content-range"), std::optional<std::string>("bytes 0-511/143360"));
    EXPECT_EQ(req.sentHeader("x-absent"), std::nullopt);
}

TEST(HttpRequest, ContentLengthReadsOnlySignedDecimals) {
    const std::vector<std::pair<const char*, std::uint64_t>> rows = {
        {"7", 7},
        {"+7", 7},
        {"-5", 0},
        {"abc", 0},
        {"", 0},
        {"99999999999999999999", 0},
        {"9223372036854775807", 9223372036854775807ull},
        {"9223372036854775808", 0},
        {"1 2", 0},
        {"0x10", 0},
    };
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE(value);
        const auto req = HttpRequest::fromHead(std::string("PUT /x\r\nContent-Length: ") + value);
        EXPECT_EQ(req.contentLength(), expected);
    }
    EXPECT_EQ(HttpRequest::fromHead("GET /x").contentLength(), 0u);
}

TEST(HttpRequest, OnlyConnectionCloseInAnyCaseEndsTheConnection) {
    const std::vector<std::pair<const char*, bool>> rows = {
        {"Connection: close", true},      {"Connection: Close", true},
        {"Connection: CLOSE", true},      {"Connection: keep-alive", false},
        {"Connection: close, TE", false}, {"X-Other: close", false},
    };
    for (const auto& [line, closes] : rows) {
        SCOPED_TRACE(line);
        const auto req = HttpRequest::fromHead(std::string("GET / HTTP/1.0\r\n") + line);
        EXPECT_EQ(req.wantsClose(), closes);
        EXPECT_EQ(req.connectionHeader(),
                  closes ? "Connection: close\r\n" : "Connection: keep-alive\r\n");
    }
}

struct ReadRow {
    std::string bytes;
    HttpRequest::Progress progress;
    std::size_t bodyStart;
    std::uint64_t bodyLength;
};

TEST(HttpRequest, ReadingTellsWhatIsMissing) {
    using P = HttpRequest::Progress;
    const std::vector<ReadRow> rows = {
        {"", P::incompleteHead, 0, 0},
        {"GET / HTTP/1.1\r\n", P::incompleteHead, 0, 0},
        {"GET / HTTP/1.1\r\n\r", P::incompleteHead, 0, 0},
        {"GET / HTTP/1.1\r\n\r\n", P::complete, 18, 0},
        {"GET / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n", P::complete, 18, 0},
        {"PUT /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", P::incompleteBody, 38, 4},
        {"PUT /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", P::complete, 38, 4},
        {"PUT /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcdef", P::complete, 38, 4},
        {"PUT /a HTTP/1.1\r\nContent-Length: -5\r\n\r\nabc", P::complete, 39, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        const auto reading = HttpRequest::read(row.bytes);
        EXPECT_EQ(reading.progress, row.progress);
        EXPECT_EQ(reading.request.has_value(),
                  row.progress == P::complete || row.progress == P::incompleteBody);
        if (reading.request) {
            EXPECT_EQ(reading.bodyStart, row.bodyStart);
            EXPECT_EQ(reading.bodyLength, row.bodyLength);
        }
    }
}

struct LimitRow {
    std::string what;
    std::string bytes;
    HttpRequest::Progress progress;
};

// A head of n bytes, without its end: the request line, then header lines of 100 bytes each
// and one to make up the rest, every length counted with its CR LF but the last's.
std::string headOfLength(std::size_t n) {
    std::string head = "GET / HTTP/1.1";
    while (n - head.size() > 106)
        head += "\r\nX: " + std::string(100 - 3, 'h');
    head += "\r\nY:" + std::string(n - head.size() - 4, 'y');
    return head;
}

// A head may be 262,144 bytes long: a buffer of that many bytes without the head's end is read
// further, and an end that begins at or before the limit counts however its bytes arrive; one
// more byte that cannot begin the end closes the connection. No line has a bound of its own.
TEST(HttpRequest, OnlyTheWholeHeadHasALimit) {
    using P = HttpRequest::Progress;
    constexpr auto Head = HttpRequest::headLimit;
    ASSERT_EQ(Head, 262144u);
    ASSERT_EQ(headOfLength(Head).size(), Head);
    const auto target = [](std::size_t lineLength) {
        return "GET /" + std::string(lineLength - 14, 'a') + " HTTP/1.1";
    };
    const std::vector<LimitRow> rows = {
        {"exactly the limit, no end", std::string(Head, 'a'), P::incompleteHead},
        {"exactly the limit, no end yet", headOfLength(Head), P::incompleteHead},
        {"exactly the limit, the end begun", headOfLength(Head - 3) + "\r\n\r", P::incompleteHead},
        {"one byte past it, no end", std::string(Head + 1, 'a'), P::headTooLong},
        {"a head of the limit, the end's first byte", headOfLength(Head) + "\r", P::incompleteHead},
        {"a head of the limit, the end's first three bytes", headOfLength(Head) + "\r\n\r",
         P::incompleteHead},
        {"a head of the limit, then a byte that begins no end", headOfLength(Head) + "\n",
         P::headTooLong},
        {"a head of the limit, then an end broken off", headOfLength(Head) + "\r\n\rx",
         P::headTooLong},
        {"past the limit, the end not whole", headOfLength(Head - 2) + "\r\n\r", P::incompleteHead},
        {"the end's last byte is the limit's next", headOfLength(Head - 3) + "\r\n\r\n",
         P::complete},
        {"a head one byte shorter than the limit", headOfLength(Head - 1) + "\r\n\r\n",
         P::complete},
        {"a head of exactly the limit", headOfLength(Head) + "\r\n\r\n", P::complete},
        {"a head of the limit, then the next request",
         headOfLength(Head) + "\r\n\r\nGET / HTTP/1.1\r\n\r\n", P::complete},
        {"a head a byte past the limit", headOfLength(Head + 1) + "\r\n\r\n", P::headTooLong},
        {"an end far past the limit", std::string(Head + 100, 'a') + "\r\n\r\n", P::headTooLong},
        {"a request line of 200,000 bytes", target(200000) + "\r\n\r\n", P::complete},
        {"a header line of 200,000 bytes",
         "GET / HTTP/1.1\r\nX-Long: " + std::string(200000, 'b') + "\r\n\r\n", P::complete},
        {"a line that never ends, within the limit", std::string(200000, 'a'), P::incompleteHead},
        {"a body past the limit is no head",
         "PUT /a HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, '\r'),
         P::complete},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(HttpRequest::read(row.bytes).progress, row.progress);
    }
}

struct FaultRow {
    std::string head;
    std::optional<int> fault;
};

// White space before a colon or at the start of a line makes a header that one reader takes
// and another does not; a Transfer-Encoding frames a body the share does not read.
TEST(HttpRequest, MalformedHeaderLinesAndTransferEncodingsAreFaults) {
    const std::string line = "PUT /Beta.po HTTP/1.1\r\nHost: share.test\r\n";
    const std::vector<FaultRow> rows = {
        {line + "Content-Range: bytes 512-1023/819200", std::nullopt},
        {line + "Content-Range:bytes 512-1023/819200", std::nullopt},
        {line + "Content-Range:\t bytes 512-1023/819200 ", std::nullopt},
        {line + "Content-Range : bytes 512-1023/819200", 400},
        {line + "Content-Range\t: bytes 512-1023/819200", 400},
        {line + "Content-Range :", 400},
        {line + "Content-Range: bytes 512-1023/\r\n 819200", 400},
        {line + "Content-Range: bytes 512-1023/819200\r\n\tX-More: 1", 400},
        {"PUT /Beta.po HTTP/1.1\r\n Content-Range: bytes 512-1023/819200", 400},
        {line + "Transfer-Encoding: chunked", 501},
        {line + "transfer-encoding: identity", 501},
        {line + "Transfer-Encoding:", 501},
        {line + "Transfer-Encoding:   ", 501},
        {line + "TRANSFER-ENCODING:gzip", 501},
        {line + "Transfer-Encoding : chunked", 400},
        {line + " Transfer-Encoding: chunked", 400},
        {line + "X-Transfer-Encoding: chunked", std::nullopt},
        {line + "Transfer-Encoding-X: chunked", std::nullopt},
        {line + "Transfer-Encoding chunked", std::nullopt}, // no colon: no header at all
        {line + "No colon here", std::nullopt},
        {line + ":lead: value", std::nullopt},
        {line + "Name: a : b", std::nullopt}, // white space inside the value is the value's
        {"GET  /spaced  HTTP/1.1\r\nHost: x", std::nullopt},
        // A line that hides the next from readers that end lines at a bare LF or CR.
        {line + "X-Note: a\nContent-Range: bytes 512-1023/819200", 400},
        {"PUT /Beta.po HTTP/1.1\r\nHost: x\nContent-Range: bytes 512-1023/819200", 400},
        {line + "X-Note: a\rContent-Range: bytes 512-1023/819200", 400},
        {"PUT /Beta.po HTTP/1.1\nContent-Range: bytes 512-1023/819200", 400},
        {"PUT /Beta.po HTTP/1.1\rContent-Range: bytes 512-1023/819200", 400},
        {line + "X-Note: a\n", 400},
        // A NUL ends a text for C code; anywhere in the head it cuts something short.
        {line + "Content-Range: bytes 512-1023/819200\0"s, 400},
        {line + "Content-Range\0: bytes 512-1023/819200"s, 400},
        {"PUT /Beta.po\0.bak HTTP/1.1\r\nHost: x"s, 400},
        // Controls and white space in a name, which lenient readers drop.
        {line + "Content-Range\v: bytes 512-1023/819200", 400},
        {line + "Content-Range\f: bytes 512-1023/819200", 400},
        {line + "Content\x01-Range: bytes 512-1023/819200", 400},
        {line + "Content-Range\x7f: bytes 512-1023/819200", 400},
        {line + "Content-Range\u00a0: bytes 512-1023/819200", 400},
        {line + "Content-Range\u3000: bytes 512-1023/819200", 400},
        {line + "Content Range: bytes 512-1023/819200", 400},
        // Some readers take the first of two, the share the last.
        {line + "Content-Range: bytes 512-1023/819200\r\nContent-Range: bytes 0-511/819200", 400},
        {line + "Content-Range:\r\ncontent-range: bytes 0-511/819200", 400},
        {line + "Content-Length: 512\r\nContent-Length: 512", 400},
        {line + "Content-Length: 512\r\nCONTENT-LENGTH: 0", 400},
        {line + "Host: other.test", 400},
        {"GET / HTTP/1.1\r\nHost: a.test\r\nhost: a.test", 400},
        // A name is a token: letters, digits and a few marks. A byte past ASCII is read as a
        // character of one encoding or another, or dropped, by other readers.
        {line + "Content-Length\x85: 512", 400},
        {line + "Content-Length\xa0: 512", 400},
        {line + "Content-Length\xc2\x85: 512", 400},
        {line + "Content-Length\u00a0: 512", 400},
        {line + "X-N\u00e9e: yes", 400},
        {line + "X-Note\xff: yes", 400},
        {line + "X\"Note: yes", 400},
        {line + "X(Note): yes", 400},
        {line + "X,Note: yes", 400},
        {line + "X/Note: yes", 400},
        {line + "X;Note: yes", 400},
        {line + "X=Note: yes", 400},
        {line + "X@Note: yes", 400},
        {line + "X[Note]: yes", 400},
        {line + "X{Note}: yes", 400},
        {line + "X\\Note: yes", 400},
        {line + "X?Note: yes", 400},
        {line + "X-!#$%&'*+.^_`|~09az: yes", std::nullopt},
        // Controls inside a value are the value's.
        {line + "X-Note: a\vb\x01"
                "c\u00a0d",
         std::nullopt},
        {line + "Content-Range: bytes 512-1023/819200\r\nX-Content-Range: 0-511", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.head);
        EXPECT_EQ(HttpRequest::fromHead(row.head).fault, row.fault);
        const auto reading = HttpRequest::read(row.head + "\r\n\r\n");
        ASSERT_TRUE(reading.request);
        EXPECT_EQ(reading.request->fault, row.fault);
    }
}

// The connection feeds every read to read() with the offset the last call returned, until the
// head is whole; whatever the pieces, it must find the same head as one read of all the bytes,
// and never search again bytes that it has already searched.
TEST(HttpRequest, ReadingPieceByPieceMatchesOneRead) {
    constexpr auto Head = HttpRequest::headLimit;
    const std::vector<std::string> inputs = {
        "GET / HTTP/1.1\r\n\r\n",
        "GET /files?fmt=txt HTTP/1.1\r\nHost: share.test\r\nConnection: close\r\n\r\n",
        "PUT /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcdef",
        "PUT /a HTTP/1.1\r\nContent-Length: 9\r\n\r\nab",
        "GET / HTTP/1.1\r\n\r\r\n\n\r\n\r\nGET /next HTTP/1.1\r\n\r\n",
        "GET /x HTTP/1.1\r\nX: " + std::string(5000, '\r') + "\n\r\n",
        std::string(3000, '\r'),
        std::string(3000, '\r') + "\n\r\n",
        "GET /x HTTP/1.1\r\n\r",
        std::string(Head - 3, '\r') + "\r\n\r\n",
        std::string(Head - 2, '\r') + "\r\n\r\n",
        std::string(Head, '\r') + "\n",
        headOfLength(Head - 3) + "\r\n\r\n",
        headOfLength(Head - 2) + "\r\n\r\n",
        headOfLength(Head) + "\r\nZ",
        headOfLength(Head) + "\r\n\r\n",
        headOfLength(Head) + "\r\n\r\nGET /next HTTP/1.1\r\n\r\n",
        headOfLength(Head + 1) + "\r\n\r\n",
        "GET /" + std::string(100000, 'a') + "\r\n\r\n",
    };
    for (const auto& bytes : inputs) {
        const auto whole = HttpRequest::read(bytes);
        for (const std::size_t piece : {1, 2, 3, 5, 4096}) {
            SCOPED_TRACE(bytes.substr(0, 40) + "... in pieces of " + std::to_string(piece));
            HttpRequest::Reading reading;
            std::size_t resumeAt = 0;
            for (std::size_t have = std::min(piece, bytes.size());;
                 have = std::min(have + piece, bytes.size())) {
                const std::string_view seen(bytes.data(), have);
                reading = HttpRequest::read(seen, resumeAt);
                if (reading.progress == HttpRequest::Progress::incompleteHead) {
                    // Only the last three bytes may still begin the head's end.
                    EXPECT_GE(reading.resumeAt + 3, have);
                    ASSERT_LE(reading.resumeAt, have);
                }
                if (reading.progress != HttpRequest::Progress::incompleteHead ||
                    have == bytes.size())
                    break;
                resumeAt = reading.resumeAt;
            }
            ASSERT_EQ(reading.request.has_value(), whole.request.has_value());
            if (!whole.request) {
                EXPECT_EQ(reading.progress, whole.progress);
                continue;
            }
            EXPECT_EQ(reading.request->method, whole.request->method);
            EXPECT_EQ(reading.request->path, whole.request->path);
            EXPECT_EQ(reading.request->headers, whole.request->headers);
            EXPECT_EQ(reading.bodyStart, whole.bodyStart);
            EXPECT_EQ(reading.bodyLength, whole.bodyLength);
        }
    }
}

// Every URL the share's documents hold is built on the Host as the peer sent it: any value is
// taken as it is, and only one longer than a host name and a port is refused, so that it cannot
// make every document long.
TEST(HttpRequest, AnyHostUpToItsLimitIsTakenAsSent) {
    const std::string longest = std::string(255, 'a') + ":65535";
    ASSERT_EQ(longest.size(), HttpRequest::hostLimit);
    const std::vector<std::string> taken = {
        "192.168.1.20:8271",
        "[fe80::1c2a:3bff:fe4d:5e6f]:8271",
        "share.test",
        "10.0.0.2:",
        ":8271",
        "share.test:65536",
        "share test",
        "share.test/evil",
        "<b>share</b>&\"",
        "\"share\"",
        "sh\u00e9re.test",
        "share\u202Etset",
        "esc\x1b[2J",
        "del\x7f\x01",
        "back\\slash",
        longest,
        std::string(HttpRequest::hostLimit, '<'),
    };
    for (const auto& value : taken) {
        SCOPED_TRACE(value);
        const auto req = HttpRequest::fromHead("GET / HTTP/1.1\r\nHost: " + value);
        EXPECT_EQ(req.fault, std::nullopt);
        EXPECT_EQ(req.header("host"), value);
    }
    for (const auto& value :
         {std::string(256, 'a') + ":65535", std::string(262, 'a'), std::string(100000, 'h')}) {
        SCOPED_TRACE(value.size());
        EXPECT_EQ(HttpRequest::fromHead("GET / HTTP/1.1\r\nHost: " + value).fault, 400);
    }
    // The bound is the value's, trimmed as every value is.
    EXPECT_EQ(HttpRequest::fromHead("GET / HTTP/1.1\r\nHost:   " + longest + " \t").fault,
              std::nullopt);
    // Without a Host the documents name the share's own address; with an empty one, none.
    for (const char* head :
         {"GET / HTTP/1.0", "GET / HTTP/1.1\r\nHost:", "GET / HTTP/1.1\r\nHost:  "}) {
        SCOPED_TRACE(head);
        EXPECT_EQ(HttpRequest::fromHead(head).fault, std::nullopt);
    }
    // What the head rules refuse on every line they refuse in a Host too.
    for (const auto& head :
         {"GET / HTTP/1.1\r\nHost: a\nb"s, "GET / HTTP/1.1\r\nHost: a\0b"s,
          "GET / HTTP/1.1\r\nHost: x\r\nHost: x"s, "GET / HTTP/1.1\r\nHost: x\r\n y"s}) {
        SCOPED_TRACE(head);
        EXPECT_EQ(HttpRequest::fromHead(head).fault, 400);
    }
}

// A PUT's length that one reader takes for a number and another for another number, or for none,
// makes its body a request for one of them: such a head is refused. A missing length, and the
// length of any other method, are read as before.
TEST(HttpRequest, APutWhoseLengthReadsTwoWaysIsAFault) {
    struct Row {
        std::string value;
        std::optional<int> fault;
        std::uint64_t length; // when there is no fault
    };
    const std::vector<Row> rows = {
        {"512", std::nullopt, 512},
        {"+512", std::nullopt, 512},
        {"0512", std::nullopt, 512},
        {"0", std::nullopt, 0},
        {"9223372036854775807", std::nullopt, 9223372036854775807ull},
        {"512, 512", 400, 0},
        {"512,512", 400, 0},
        {"512,", 400, 0},
        {"0x200", 400, 0},
        {"512.0", 400, 0},
        {"5e2", 400, 0},
        {"-512", 400, 0},
        {"-0", 400, 0},
        {"++512", 400, 0},
        {"512\u00a0", 400, 0},
        {"512\xa0", 400, 0},
        {"512\x0b", 400, 0},
        {"5 12", 400, 0},
        {"\u0665\u0661\u0662", 400, 0}, // digits of another script
        {"9223372036854775808", 400, 0},
        {"99999999999999999999", 400, 0},
        {"", 400, 0},
        {"abc", 400, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        const auto put = HttpRequest::fromHead("PUT /Beta.po HTTP/1.1\r\nHost: share.test\r\n"
                                               "Content-Length: " +
                                               row.value);
        EXPECT_EQ(put.fault, row.fault);
        if (!row.fault) {
            EXPECT_EQ(put.contentLength(), row.length);
        }
        // A GET with the same line keeps the old reading, and is never refused for it.
        const auto get = HttpRequest::fromHead("GET /Beta.po HTTP/1.1\r\nHost: share.test\r\n"
                                               "Content-Length: " +
                                               row.value);
        EXPECT_EQ(get.fault, std::nullopt);
        EXPECT_EQ(get.contentLength(), row.fault ? 0 : row.length);
    }
    // A line that names the length with nothing after its colon is a length that reads as
    // nothing; a PUT without any length line has no body.
    EXPECT_EQ(HttpRequest::fromHead("PUT /Beta.po HTTP/1.1\r\nContent-Length:").fault, 400);
    const auto bare = HttpRequest::fromHead("PUT /Beta.po HTTP/1.1\r\nHost: share.test");
    EXPECT_EQ(bare.fault, std::nullopt);
    EXPECT_EQ(bare.contentLength(), 0u);
    // Read with the head, before any body: a body's bytes are never taken for a request.
    const auto reading = HttpRequest::read("PUT /Beta.po HTTP/1.1\r\nContent-Length: 512, 512"
                                           "\r\n\r\nPUT /Beta.po HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(reading.request);
    EXPECT_EQ(reading.request->fault, 400);
}

// What a parsed head holds follows its lines, not only its bytes: the connection counts it.
TEST(HttpRequest, AHeadOfManyShortLinesParsesIntoMore) {
    std::string manyLines = "GET /?a=1&b=2 HTTP/1.1";
    for (int i = 0; i < 10000; ++i)
        manyLines += "\r\nh" + std::to_string(i) + ":v";
    const auto many = HttpRequest::fromHead(manyLines);
    ASSERT_EQ(many.headers.size(), 10000u);
    EXPECT_GT(many.footprint(), 10000u * 100);
    EXPECT_GT(many.footprint(), 10 * manyLines.size());

    const std::string path = "/" + std::string(3000, 'p');
    const auto card = HttpRequest::fromHead("GET " + path +
                                            " HTTP/1.1\r\nHost: share.test:8271\r\n"
                                            "Range: bytes=512-1023");
    EXPECT_GE(card.footprint(), path.size());
    EXPECT_LT(card.footprint(), path.size() + 1024);
}

TEST(HttpRequest, InvalidUtf8InTheHeadIsReplaced) {
    const auto reading = HttpRequest::read("GET /x HTTP/1.1\r\nX-Name: a\xff"
                                           "b\r\n\r\n");
    ASSERT_TRUE(reading.request);
    EXPECT_EQ(reading.request->headers.at("x-name"), "a\xef\xbf\xbd"
                                                     "b");
}

} // namespace
