// Fuzz target: a session whose peer floods it and never reads.
//
// The input plays the peer on the other end of a real session's socket: it
// sends runs of frames (pings, pongs, data, packets of any sizes) as fast as
// the session takes them and reads nothing back, while this end's caller
// writes too (so this end's sending backs up) or not, and reads what came
// or not. Checked, all the while: what the session holds because of its
// peer stays under the layer's bound (Session::kMaxHeldFromPeer, plus what
// its own caller queued); a peer that sends only good frames is never
// dropped for them; closing returns everything (LeakSanitizer).
//
// Input: flags byte (bit 0 this end writes, bit 1 this end reads), then
// records of type byte (ping, pong, data, packet), run length (16-bit) and
// payload size (16-bit), up to a few MiB in all.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "peerlink.h"
#include "pl_frame.h"
#include "pl_session.h"

using velko_fuzz::Bytes;
using namespace peerlink;

namespace {

constexpr size_t kMostWire = 4u << 20;

Bytes PeerBytes(velko_fuzz::Reader& in)
{
    Bytes wire;
    uint64_t token = 0;
    while (!in.done() && wire.size() < kMostWire) {
        const uint8_t kind = in.Byte() % 4;
        const size_t run = 1 + in.U16();
        const size_t want = in.U16();
        uint8_t type = kPing;
        size_t size = kPingPayload;
        if (kind == 1) {
            type = kPong;
        } else if (kind == 2) {
            type = kData;
            size = std::min<size_t>(want, kMaxDataPayload);
        } else if (kind == 3) {
            type = kPacket;
            size = std::max<size_t>(1, std::min<size_t>(want, PL_MAX_PACKET));
        }
        Bytes payload(size, 0x5A);
        for (size_t i = 0; i < run && wire.size() < kMostWire; ++i) {
            for (size_t k = 0; k < 8 && k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(++token >> (8 * k));
            append_frame(&wire, type, payload.data(), payload.size());
        }
    }
    return wire;
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds)
{
    // Pings only, pings among data and packets, each with this end writing
    // and reading or not.
    for (uint8_t flags = 0; flags < 4; ++flags) {
        seeds.Add(velko_fuzz::Writer().Byte(flags).Byte(0).U16(60000).U16(8).Byte(0).U16(60000).U16(8));
        seeds.Add(velko_fuzz::Writer()
                      .Byte(flags)
                      .Byte(2).U16(40).U16(65535)
                      .Byte(0).U16(20000).U16(0)
                      .Byte(3).U16(600).U16(8192)
                      .Byte(1).U16(100).U16(0));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velko_fuzz::Reader in(data, size);
    const uint8_t flags = in.Byte();
    const bool writes = (flags & 1) != 0, reads = (flags & 2) != 0;
    const Bytes wire = PeerBytes(in);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    int small = 16384;
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto session = std::make_unique<Session>(1, fds[0], false, "fuzz-peer", nullptr);
    if (!session->start()) {
        ::close(fds[1]);
        return 0;
    }
    std::vector<char> chunk(65536, 'w'), sink(65536);
    size_t at = 0;
    auto idle_since = std::chrono::steady_clock::now();
    for (;;) {
        uint32_t pending = 0;
        const bool open = session->check_buffer(&pending, nullptr) == PL_OK;
        const size_t held = session->held_bytes();
        VELKO_FUZZ_CHECKF(held <= Session::kMaxHeldFromPeer + pending, "held %zu, bound %zu, own %u", held,
                          Session::kMaxHeldFromPeer, pending);
        if (!open) break;
        if (writes && pending < (1u << 20)) session->write(chunk.data(), static_cast<int>(chunk.size()));
        if (reads) {
            int n = static_cast<int>(sink.size());
            session->read(sink.data(), &n, 0);
            Bytes packet(PL_MAX_PACKET);
            int p = static_cast<int>(packet.size());
            session->packet_recv(packet.data(), &p, 0);
        }
        if (at < wire.size()) {
            const ssize_t n = ::send(fds[1], wire.data() + at, wire.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                at += static_cast<size_t>(n);
                idle_since = std::chrono::steady_clock::now();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        }
        // All sent, or the session holds the peer back (its read queue is
        // full while this end does not read): a while more, then done.
        if (std::chrono::steady_clock::now() - idle_since > std::chrono::milliseconds(at < wire.size() ? 50 : 5)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Good frames only: the session is still open.
    uint32_t pending = 0;
    VELKO_FUZZ_CHECK(session->check_buffer(&pending, nullptr) == PL_OK);
    session->close_now();
    session.reset();
    ::close(fds[1]);
    return 0;
}
