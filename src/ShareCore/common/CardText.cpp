/*
 * Writes text as the JSON literals and percent escapes the card reads, and decodes the escapes
 * that come back. Both encoders go byte by byte and share appendEscape for the hexadecimal digits;
 * they differ in which bytes pass unchanged. Paths are cut at "/" before they are encoded, since
 * urlEncode would escape the separators too.
 */
#include "common/CardText.h"

#include "common/Text.h"

namespace vusk::CardText {

namespace {

constexpr char upperHex[] = "0123456789ABCDEF";

void appendEscape(std::string& out, std::string_view lead, unsigned char byte) {
    out += lead;
    out.push_back(upperHex[byte >> 4]);
    out.push_back(upperHex[byte & 0xF]);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string jsonString(std::string_view text) {
    // Bytes of valid UTF-8 that are not ASCII copy through unchanged, so once any invalid
    // sequence is replaced the text is escaped byte by byte.
    std::string valid;
    if (!Text::isValidUtf8(text)) {
        valid = Text::fromUtf8Lossy(text);
        text = valid;
    }
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        // Where char is signed, a byte from 0x80 on is negative and would pass for a control below
        // 0x20 without this cast.
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '"') {
            out += "\\\"";
        } else if (b < 0x20) {
            appendEscape(out, "\\u00", b);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

std::string urlEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                          (b >= '0' && b <= '9') || b == '.' || b == '-' || b == '_' || b == '~';
        if (keep) {
            out.push_back(ch);
        } else {
            appendEscape(out, "%", b);
        }
    }
    return out;
}

std::string encodePath(std::string_view relPath) {
    std::string out;
    for (const std::string_view part : Text::splitOmittingEmpty(relPath, '/')) {
        // Parts are never empty, so out is empty only before the first one: "/a//b c" gives
        // "a/b%20c".
        if (!out.empty()) {
            out.push_back('/');
        }
        out += urlEncode(part);
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie within the text: "%41" passes, "%4" at the end does not.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked once the whole text is decoded, as one character may span several escapes: "%C3%A9"
    // is a single letter.
    if (!Text::isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

} // namespace vusk::CardText
