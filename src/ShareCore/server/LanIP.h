#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The computer's IPv4 addresses on the local network, and the test that keeps the share to
// peers on it. Stateless: every call reads the interfaces as they are at that moment.
namespace vusk::LanIP {

struct InterfaceAddress {
    std::string interface; // the interface's name as the system gives it ("eth0", "en0", "tun0")
    std::string ip;        // dotted decimal

    bool operator==(const InterfaceAddress&) const = default;
};

// The IPv4 addresses of every interface that is up and not the loopback, in the system's order;
// empty when the system cannot tell.
std::vector<InterfaceAddress> addresses();

// Whether the text is four dotted decimal numbers inside 10/8, 172.16/12, 192.168/16,
// 169.254/16 or 127/8.
bool isPrivateIPv4(std::string_view text);

// The LAN-peer rule, the test that every new connection passes before anything is read from
// it: a peer is served when its host text (the zone after "%" cut off) is a private IPv4
// address once every "::ffff:" is removed, begins "fe80" or is "::1". None when it is served,
// else the text that the rejection line shows: the host with its zone cut off, "::ffff:" kept.
std::optional<std::string> rejectedPeer(std::string_view hostText);

// The address to offer to the card: never empty, "127.0.0.1" when there is none.
std::string primary();
// The same choice made among the given addresses.
std::string primary(const std::vector<InterfaceAddress>& among);

} // namespace vusk::LanIP
