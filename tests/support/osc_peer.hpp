#pragma once
// Another program on 127.0.0.1 that speaks OSC: it reads what the bridge sends and sends to it.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "osc/bridge/udp_socket.hpp"
#include "osc/codec/osc_codec.hpp"

namespace orvane::testing {

inline const Ipv4 kLoopback{127, 0, 0, 1};

struct OscPeer {
    UdpSocket socket;
    std::uint16_t port = 0;

    explicit OscPeer(int read_timeout_ms = 300) {
        auto s = UdpSocket::bind({kLoopback, 0});
        EXPECT_TRUE(s);
        if (!s) return;
        socket = std::move(*s);
        (void)socket.set_read_timeout(read_timeout_ms);
        if (auto a = socket.local_address()) port = a->port;
    }
    SocketAddressV4 address() const { return {kLoopback, port}; }

    // The next packet, or none after the read time-out.
    std::optional<OscPacket> next() {
        std::vector<std::uint8_t> buf(9000);
        auto r = socket.receive(buf);
        if (!r) return std::nullopt;
        auto p = osc_decode(std::span<const std::uint8_t>(buf.data(), r->size));
        EXPECT_TRUE(p);
        return p ? std::optional<OscPacket>(std::move(*p)) : std::nullopt;
    }
    // Every message received until the line falls quiet, bundles opened.
    std::vector<OscMessage> messages() {
        std::vector<OscMessage> out;
        while (auto p = next()) {
            for (auto& m : osc_bundle_flatten(*p)) out.push_back(std::move(m));
        }
        return out;
    }
    // The address of every packet received until the line falls quiet ("#bundle" for a bundle).
    std::vector<std::string> addresses() {
        std::vector<std::string> out;
        while (auto p = next()) out.push_back(p->message() ? p->message()->address : "#bundle");
        return out;
    }

    void send(const OscPacket& p, const SocketAddressV4& to) {
        auto bytes = osc_encode(p);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(socket.send_to(*bytes, to));
    }
    void send(const OscMessage& m, std::uint16_t to_port) {
        auto bytes = osc_encode_message(m);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(socket.send_to(*bytes, {kLoopback, to_port}));
    }
    void send_raw(std::span<const std::uint8_t> bytes, const SocketAddressV4& to) {
        ASSERT_TRUE(socket.send_to(bytes, to));
    }
};

// A port nothing listens on right now.
inline std::uint16_t free_port() {
    auto s = UdpSocket::bind({kLoopback, 0});
    if (!s) return 0;
    auto a = s->local_address();
    return a ? a->port : 0;
}

}  // namespace orvane::testing
