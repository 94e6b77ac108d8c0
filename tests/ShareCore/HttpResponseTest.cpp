/*
 * Pins the exact text of the HTTP reply heads: in-memory replies, file replies, the 416 reply and
 * the Last-Modified line. Nearly every expectation is a whole string, so header order, line ends
 * and the closing blank line all belong to the contract. The caller hands in the connection line
 * with its own line end, and it comes out last.
 */
#include "server/HttpResponse.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "common/FileStamp.h"

using namespace vusk;

namespace {

TEST(HttpResponse, InMemoryHeadsInTheirOrder) {
    // Neither a 200 status nor the JSON type alone brings Accept-Ranges: the 404 JSON head and the
    // 200 HTML head both lack it.
    EXPECT_EQ(HttpResponse::head(200, "application/json", 12, "Connection: keep-alive\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
              "Accept-Ranges: bytes\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(HttpResponse::head(404, "application/json", 0, "Connection: close\r\n"),
              "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(HttpResponse::head(200, "text/html; charset=utf-8", 3, "Connection: close\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 3\r\n"
              "Connection: close\r\n\r\n");
    // The 17 characters are the 14 of the status line, its CR and LF, and the C of the next
    // header.
    EXPECT_EQ(HttpResponse::head(299, "text/plain", 0, "").substr(0, 17), "HTTP/1.1 299 ?\r\nC");
}

TEST(HttpResponse, ReasonTexts) {
    const std::vector<std::pair<int, const char*>> rows = {
        {200, "OK"},
        {201, "Created"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {409, "Conflict"},
        {413, "Payload Too Large"},
        {416, "Range Not Satisfiable"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {503, "Service Unavailable"},
        {302, "?"},
    };
    for (const auto& [code, text] : rows)
        EXPECT_EQ(HttpResponse::reasonText(code), text) << code;
}

TEST(HttpResponse, FileHeadsCarryTheShareHeaders) {
    HttpResponse::FileHead file;
    file.size = 143360;
    file.writable = true;
    // Both ends are inclusive: 1023 - 512 + 1 = 512 bytes, which becomes Content-Length. The full
    // size shows only after the slash in Content-Range.
    file.range = {ByteRange::Fit::partial, 512, 1023, 512};
    file.modified = std::chrono::system_clock::from_time_t(1797312709); // 15 Dec 2026 05:31:49
    EXPECT_EQ(HttpResponse::fileHead(file, "Connection: keep-alive\r\n"),
              "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
              "Accept-Ranges: bytes\r\nX-Vusk-Writable: 1\r\nX-Vusk-Poll: 5\r\n"
              "Content-Range: bytes 512-1023/143360\r\n"
              "Last-Modified: Tue, 15 Dec 2026 05:31:49 GMT\r\n"
              "Content-Length: 512\r\nConnection: keep-alive\r\n\r\n");
    file.writable = false;
    // Without a date the Last-Modified line is left out altogether.
    file.modified.reset();
    file.range = {ByteRange::Fit::whole, 0, 143359, 143360};
    EXPECT_EQ(HttpResponse::fileHead(file, "Connection: close\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
              "Accept-Ranges: bytes\r\nX-Vusk-Writable: 0\r\nX-Vusk-Poll: 5\r\n"
              "Content-Length: 143360\r\nConnection: close\r\n\r\n");
}

TEST(HttpResponse, UnsatisfiableRangeReply) {
    EXPECT_EQ(HttpResponse::unsatisfiable(0),
              "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\n"
              "Content-Length: 0\r\n\r\n");
}

TEST(HttpResponse, LastModifiedUsesEnglishNamesAndTwoDigitDays) {
    EXPECT_EQ(HttpResponse::lastModifiedHeader(std::chrono::system_clock::from_time_t(0)),
              "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\r\n");
    // The dates that files beyond a Date's range are held at.
    EXPECT_EQ(HttpResponse::lastModifiedHeader(FileStamp::latest),
              "Last-Modified: Fri, 11 Apr 2262 23:47:16 GMT\r\n");
    // Both limits print as 9223372036 whole seconds from 1970. Rounding a fraction down here would
    // give 00:12:43.
    EXPECT_EQ(HttpResponse::lastModifiedHeader(FileStamp::earliest),
              "Last-Modified: Tue, 21 Sep 1677 00:12:44 GMT\r\n");
}

} // namespace
