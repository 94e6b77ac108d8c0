#include "server/HttpRequest.h"

#include <map>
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

TEST(HttpRequest, HeadLimitAllowsExactlyTheLimitWithoutAnEnd) {
    static constexpr std::size_t Limit = HttpRequest::headLimit;
    const std::string atLimit(Limit, 'a');
    EXPECT_EQ(HttpRequest::read(atLimit).progress, HttpRequest::Progress::incompleteHead);
    EXPECT_EQ(HttpRequest::read(atLimit + "a").progress, HttpRequest::Progress::headTooLarge);
    // An end found beyond the limit still counts: the search comes first.
    const std::string longHead = "GET / HTTP/1.1\r\nX: " + std::string(Limit, 'b') + "\r\n\r\n";
    EXPECT_EQ(HttpRequest::read(longHead).progress, HttpRequest::Progress::complete);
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

TEST(HttpRequest, InvalidUtf8InTheHeadIsReplaced) {
    const auto reading = HttpRequest::read("GET /x HTTP/1.1\r\nX-Name: a\xff"
                                           "b\r\n\r\n");
    ASSERT_TRUE(reading.request);
    EXPECT_EQ(reading.request->headers.at("x-name"), "a\xef\xbf\xbd"
                                                     "b");
}

} // namespace
