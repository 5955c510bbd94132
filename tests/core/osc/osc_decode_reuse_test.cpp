// Decoding into a packet that held earlier packets gives what a fresh decode gives, whatever the
// packet held before (more or fewer arguments, other types, arrays, bundles); and the receive
// socket asks the kernel for a larger buffer.
#include <gtest/gtest.h>

#include <fstream>

#include "osc/bridge/bridge.hpp"
#include "osc/bridge/incoming.hpp"
#include "osc/bridge/udp_socket.hpp"
#include "osc/codec/osc_codec.hpp"

namespace orvane {
namespace {

std::vector<std::uint8_t> bytes_of(const OscPacket& p) {
    auto b = osc_encode(p);
    EXPECT_TRUE(b.has_value());
    return b ? *b : std::vector<std::uint8_t>{};
}

TEST(OscDecodeReuse, EachPacketDecodesAsIfFresh) {
    OscBundle inner;
    inner.time = osc_time_tag(5, 6);
    inner.elements.emplace_back(OscMessage{"/in", {std::string("x")}});
    OscBundle outer;
    outer.elements.emplace_back(OscMessage{"/a", {std::int32_t{1}, 2.5f}});
    outer.elements.emplace_back(std::move(inner));
    outer.elements.emplace_back(OscMessage{"/b", {}});
    const std::vector<OscPacket> packets = {
        OscMessage{"/long/address/here", {std::string("text"), OscBlob{1, 2, 3}, std::int64_t{-4}, 0.5, true}},
        OscMessage{"/s", {std::int32_t{7}}},
        OscMessage{"/arr", {OscArray{std::int32_t{1}, OscArray{std::string("deep"), OscNil{}}}, OscRgba{1, 2, 3, 4}}},
        OscPacket(outer),
        OscMessage{"/arr", {OscArray{}, std::string("after")}},
        OscPacket(OscBundle{}),
        OscMessage{"/none", {}},
        OscPacket(outer),
    };
    OscPacket reused;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto bytes = bytes_of(packets[i]);
        ASSERT_TRUE(osc_decode_into(bytes, reused).has_value()) << i;
        auto fresh = osc_decode(bytes);
        ASSERT_TRUE(fresh.has_value()) << i;
        EXPECT_EQ(reused, *fresh) << i;
        EXPECT_EQ(reused, packets[i]) << i;
    }
}

// The receive loop's work on each datagram, with one packet decoded into again and again: the
// messages it hands on are those of a fresh decode, their texts made valid.
TEST(OscDecodeReuse, TheReceiveLoopHandsOnWhatItDecoded) {
    OscBundle inner;
    inner.elements.emplace_back(OscMessage{"/in", {std::string("x\xff")}});
    OscBundle outer;
    outer.elements.emplace_back(OscMessage{"/a", {std::int32_t{1}, OscArray{std::string("\xc3")}}});
    outer.elements.emplace_back(std::move(inner));
    outer.elements.emplace_back(OscMessage{"/b", {}});
    const std::vector<OscPacket> packets = {OscPacket(outer), OscMessage{"/s\xfe", {std::string("t")}},
                                            OscPacket(outer), OscMessage{"/s", {}}};
    OscPacket reused;
    for (const OscPacket& p : packets) {
        const auto bytes = bytes_of(p);
        OscReceiveItem item = bridge_received_item(bytes, reused);
        auto* got = std::get_if<std::vector<OscMessage>>(&item.content);
        ASSERT_TRUE(got);
        std::vector<OscMessage> expected = osc_bundle_flatten(p);
        for (OscMessage& m : expected) osc_message_make_text_valid(m);
        EXPECT_EQ(*got, expected);
    }
    const std::uint8_t broken[] = {'/', 'x', 0, 0, ',', 'i', 0, 0};
    auto item = bridge_received_item(broken, reused);
    ASSERT_TRUE(std::holds_alternative<std::string>(item.content));
    EXPECT_TRUE(std::get<std::string>(item.content).starts_with("undecodable packet: "));
}

TEST(OscDecodeReuse, FailuresKeepTheirReasons) {
    OscPacket reused = OscMessage{"/x", {std::int32_t{1}}};
    const std::string cut("/a\0\0,i\0\0\0\0", 10);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size());
    auto into = osc_decode_into(bytes, reused);
    auto fresh = osc_decode(bytes);
    ASSERT_FALSE(into.has_value());
    ASSERT_FALSE(fresh.has_value());
    EXPECT_EQ(into.error(), fresh.error());
}

TEST(OscReceiveBuffer, TheKernelGrantsMoreThanItsDefault) {
    auto socket = UdpSocket::bind({{127, 0, 0, 1}, 0});
    ASSERT_TRUE(socket.has_value());
    std::size_t ceiling = 0, standard = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> ceiling;
    std::ifstream("/proc/sys/net/core/rmem_default") >> standard;
    constexpr std::size_t wanted = 8u << 20;
    auto granted = socket->set_receive_buffer(wanted);
    ASSERT_TRUE(granted.has_value());
    // Linux reports twice what it keeps for the data; without the right to pass the ceiling the
    // ceiling holds.
    EXPECT_GE(*granted, std::min(wanted, ceiling));
    if (ceiling > standard) {
        EXPECT_GT(*granted, 2 * standard);
    }
}

}  // namespace
}  // namespace orvane
