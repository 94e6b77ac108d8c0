#include "server/HttpRequest.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vusk;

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

// A head of n bytes: the request line, then header lines of 100 bytes each and one to make up
// the rest, every length counted without its CR LF.
std::string headOfLength(std::size_t n) {
    std::string head = "GET / HTTP/1.1";
    while (n - head.size() > 102) {
        head += "\r\nX: " + std::string(100 - 3, 'h');
    }
    head += "\r\nY:" + std::string(n - head.size() - 4, 'y');
    return head;
}

TEST(HttpRequest, HeadsPassingTheirLimitsAreKnownAsSoonAsTheyDo) {
    using P = HttpRequest::Progress;
    constexpr auto Line = HttpRequest::requestLineLimit;
    constexpr auto Header = HttpRequest::headerLineLimit;
    constexpr auto Head = HttpRequest::headLimit;
    ASSERT_EQ(Line, 8192u);
    ASSERT_EQ(Header, 8192u);
    ASSERT_EQ(Head, 32768u);
    const auto target = [](std::size_t lineLength) {
        return "GET /" + std::string(lineLength - 14, 'a') + " HTTP/1.1";
    };
    const auto header = [](std::size_t lineLength) {
        return "X-Long: " + std::string(lineLength - 8, 'b');
    };
    ASSERT_EQ(target(Line).size(), Line);
    ASSERT_EQ(headOfLength(Head).size(), Head);
    const std::vector<LimitRow> rows = {
        {"request line at its limit", target(Line) + "\r\n\r\n", P::complete},
        {"request line past it", target(Line + 1) + "\r\n\r\n", P::requestLineTooLong},
        {"request line at its limit, still coming", target(Line) + "\r", P::incompleteHead},
        {"request line past it, still coming", target(Line) + "a", P::requestLineTooLong},
        {"no line end at all", std::string(Line + 1, 'a'), P::requestLineTooLong},
        {"request line past it in a whole head", target(Line + 1) + "\r\nHost: x\r\n\r\n",
         P::requestLineTooLong},
        {"header line at its limit", "GET / HTTP/1.1\r\n" + header(Header) + "\r\n\r\n",
         P::complete},
        {"header line past it", "GET / HTTP/1.1\r\n" + header(Header + 1) + "\r\n\r\n",
         P::headTooLarge},
        {"header line past it, still coming", "GET / HTTP/1.1\r\n" + header(Header + 1),
         P::headTooLarge},
        {"header line at its limit, still coming", "GET / HTTP/1.1\r\n" + header(Header) + "\r",
         P::incompleteHead},
        {"a long line before the last", "GET / HTTP/1.1\r\n" + header(Header + 1) + "\r\nY: 1",
         P::headTooLarge},
        {"a long last line", "GET / HTTP/1.1\r\nHost: x\r\n" + header(Header + 1) + "\r\n\r\n",
         P::headTooLarge},
        {"head at its limit", headOfLength(Head) + "\r\n\r\n", P::complete},
        {"head past it", headOfLength(Head + 1) + "\r\n\r\n", P::headTooLarge},
        {"head at its limit, its end still coming", headOfLength(Head) + "\r\n\r",
         P::incompleteHead},
        {"head past it, its end not yet begun", headOfLength(Head) + "z", P::headTooLarge},
        {"a body past the limits is no head",
         "PUT /a HTTP/1.1\r\nContent-Length: 40000\r\n\r\n" + std::string(40000, '\r'),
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
        std::string(HttpRequest::headLimit - 3, '\r') + "\r\n\r\n",
        std::string(HttpRequest::headLimit, '\r') + "\n",
        "GET / HTTP/1.1\r\nX: " + std::string(HttpRequest::headerLineLimit, 'x') + "\r\nY: 1",
        "GET / HTTP/1.1\r\nX: " + std::string(HttpRequest::headerLineLimit - 3, 'x') + "\r\n\r\n",
        "GET / HTTP/1.1\r\n" + headOfLength(HttpRequest::headLimit) + "\r\n\r\n",
        "GET / HTTP/1.1\r\n" + headOfLength(HttpRequest::headLimit) + "\r\nZ",
        "GET /" + std::string(HttpRequest::requestLineLimit, 'a') + "\r\n\r\n",
    };
    for (const auto& bytes : inputs) {
        const auto whole = HttpRequest::read(bytes);
        for (const std::size_t piece : {1, 2, 3, 5, 4096}) {
            SCOPED_TRACE(bytes.substr(0, 40) + "... in pieces of " + std::to_string(piece));
            HttpRequest::Reading reading;
            std::size_t resumeAt = 0;
            std::size_t lineAt = 0;
            for (std::size_t have = std::min(piece, bytes.size());;
                 have = std::min(have + piece, bytes.size())) {
                const std::string_view seen(bytes.data(), have);
                reading = HttpRequest::read(seen, resumeAt, lineAt);
                if (reading.progress == HttpRequest::Progress::incompleteHead) {
                    // Only the last three bytes may still begin the head's end.
                    EXPECT_GE(reading.resumeAt + 3, have);
                    ASSERT_LE(reading.resumeAt, have);
                }
                if (reading.progress != HttpRequest::Progress::incompleteHead ||
                    have == bytes.size())
                    break;
                resumeAt = reading.resumeAt;
                lineAt = reading.lineAt;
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

TEST(HttpRequest, InvalidUtf8InTheHeadIsReplaced) {
    const auto reading = HttpRequest::read("GET /x HTTP/1.1\r\nX-Name: a\xff"
                                           "b\r\n\r\n");
    ASSERT_TRUE(reading.request);
    EXPECT_EQ(reading.request->headers.at("x-name"), "a\xef\xbf\xbd"
                                                     "b");
}

} // namespace
