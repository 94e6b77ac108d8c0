// The page a person sees when opening the share's address in a browser.

#include "ShareServerConnection.h"

namespace vusk {

namespace {
// Works one input character at a time, so the ampersands it writes are not escaped again: "a&b"
// gains one entity. Single quotes pass unchanged, so the result suits element text and
// double-quoted attributes only.
std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}
} // namespace

// The base is escaped because it lands inside markup; the rest of the page is fixed text.
std::string ShareServer::indexHTML(const std::string& base) const {
    return "<!doctype html><meta charset=utf-8><title>Vusk Image Manager</title>\n<body "
           "style=\"font-family: ui-monospace, monospace; background:#111; color:#3fda66; "
           "padding:2em\">\n<h1>] Vusk IMAGE MANAGER</h1>\n<p>Image Source URL for the card: "
           "<code style=\"color:#fff\">" +
           escapeHTML(base) + "</code></p>\n</body>";
}

} // namespace vusk
