// The stream from the external simulator: kind, length and body messages read off a real socket
// until the stream ends or its framing breaks. Also the address text the user types for it.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "common/clock.hpp"
#include "device/socket_transport.hpp"
#include "fuzz/fuzz.hpp"

using namespace orvane;

ORVANE_FUZZ_TARGET {
    if (size > 0 && data[0] == '@') {  // an address text
        auto address = sim_address_parse(fuzz::text_of(data + 1, size - 1));
        // The display brackets a host with a colon, so it reads back for hosts made of the characters
        // of names and IP literals; other hosts (brackets, spaces, control bytes) are kept as typed and
        // never resolve.
        const bool plain = address && address->host.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:%_") == std::string::npos;
        if (plain) {
            auto again = sim_address_parse(sim_address_display(*address));
            fuzz::check(again && *again == *address, "a simulator address does not survive its display",
                        sim_address_display(*address));
        }
        return 0;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
    // The socket buffer holds far more than the inputs the fuzzer makes (at most a few KiB).
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);

    ManualClock clock;
    SocketTransport transport(SimulatorAddress{"127.0.0.1", kSimDefaultPort}, ends[0], clock);
    for (int i = 0; i < 4096; ++i) {
        auto frame = transport.sim_socket_read_frame(std::chrono::milliseconds(10));
        if (!frame || !*frame) break;
    }
    (void)transport.sim_socket_panel_view();
    (void)transport.transport_take_midi();
    return 0;
}
