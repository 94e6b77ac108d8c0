/*
 * Finds the computer's IPv4 addresses, picks the one to offer, and decides whether a peer counts
 * as local. The choice and the peer test both rest on isPrivateIPv4(), so a change to its ranges
 * moves both.
 */
#include "server/LanIP.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>

#include "common/Decimal.h"
#include "common/Text.h"

namespace vusk::LanIP {

std::vector<InterfaceAddress> addresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return out;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[16];
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) {
            continue;
        }
        out.push_back({Text::fromUtf8Lossy(entry->ifa_name ? entry->ifa_name : ""), text});
    }
    // The entries own their names and addresses; out holds copies, so it outlives the list.
    freeifaddrs(list);
    return out;
}

bool isPrivateIPv4(std::string_view text) {
    std::vector<int> numbers;
    for (const std::string_view part : Text::splitOmittingEmpty(text, '.')) {
        if (auto n = Decimal::read<std::uint8_t>(part)) {
            numbers.push_back(*n);
        }
    }
    if (numbers.size() != 4) {
        return false;
    }
    const int a = numbers[0];
    const int b = numbers[1];
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
           (a == 169 && b == 254) || a == 127;
}

std::optional<std::string> rejectedPeer(std::string_view hostText) {
    const auto pieces = Text::splitOmittingEmpty(hostText, '%');
    // A text of nothing but "%" splits into no pieces and is then taken whole.
    const std::string host(pieces.empty() ? hostText : pieces.front());
    std::string unmapped = host;
    // Searches from the start each time, since an erasure can join the text around it into another
    // "::ffff:".
    for (auto at = unmapped.find("::ffff:"); at != std::string::npos;
         at = unmapped.find("::ffff:")) {
        unmapped.erase(at, 7);
    }
    if (isPrivateIPv4(unmapped) || host.starts_with("fe80") || host == "::1") {
        return std::nullopt;
    }
    return host;
}

std::string primary(const std::vector<InterfaceAddress>& among) {
    if (among.empty()) {
        return "127.0.0.1";
    }
    const InterfaceAddress* firstPrivate = nullptr;
    for (const InterfaceAddress& entry : among) {
        if (!isPrivateIPv4(entry.ip)) {
            continue;
        }
        // An "en" interface (an Ethernet port by its usual name) beats a tunnel's address.
        if (Text::startsWith(entry.interface, "en")) {
            return entry.ip;
        }
        if (firstPrivate == nullptr) {
            firstPrivate = &entry;
        }
    }
    return firstPrivate ? firstPrivate->ip : among.front().ip;
}

std::string primary() {
    return primary(addresses());
}

} // namespace vusk::LanIP
