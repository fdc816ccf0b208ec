// Peer sessions over the connection layer.
//
// Locks, in the order they may be nested:
//   m_ctl      thread starts and stops (run flag, reader and listen threads)
//   m_connect  the set of peers being connected now
//   m_map      the session map and the hooks (held only to look up, insert,
//              erase or copy; never while calling the connection layer)
//   PeerSession::writeLock  one session's writes and packet sends
// Session records are shared: the map, each reader's snapshot and each
// caller hold a reference, so a record (and its rings) is freed only after
// the last reader pass that saw it has ended.

#include "p2p_session.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "p2p_log.h"
#include "p2p_sys.h"
#include "peerlink.h"

namespace {

constexpr int kErrSocketClosed = -205;  // no such session
constexpr int kErrSendFailed = -202;    // refused or failed write
constexpr uint32_t kMaxPacketsPerPass = 64;
// A reader pass that found nothing waits this long at most for the layer to
// receive something.
constexpr uint32_t kReaderIdleMs = 20;

// A receive ring: unread bytes are data[readPos, writePos). Touched only by
// the reader thread that fills it.
struct PeerRing {
    std::unique_ptr<uint8_t[]> data;
    uint32_t capacity = 0;
    uint32_t writePos = 0;
    uint32_t readPos = 0;

    void Allocate(uint32_t size) {
        data.reset(new uint8_t[size]);
        capacity = size;
    }
    // Makes room for a read of up to want bytes; returns the room left.
    uint32_t MakeRoom(uint32_t want) {
        if (capacity - writePos < want && readPos > 0) {
            memmove(data.get(), data.get() + readPos, writePos - readPos);
            writePos -= readPos;
            readPos = 0;
        }
        return capacity - writePos;
    }
    void Consume(uint32_t n) {
        uint32_t unread = writePos - readPos;
        readPos += n < unread ? n : unread;
        if (readPos == writePos) readPos = writePos = 0;
    }
};

struct PeerSession {
    uint32_t kind = 0;
    char remoteId[64] = {0};
    char peer[64] = {0};
    std::atomic<int64_t> lastRecvSec{0};
    int32_t session = -1;
    uint32_t state = kP2pSessionEstablished;
    PeerRing streamRing;  // stream reader only
    PeerRing packetRing;  // packet reader only; none in a listened session
    std::mutex writeLock;
    std::atomic<bool> closed{false};
    // A failed packet send asks the stream reader to close the session: the
    // close hook stops stream tasks, whose send threads are the senders.
    std::atomic<bool> closeRequested{false};
};

using SessionPtr = std::shared_ptr<PeerSession>;

std::mutex g_connectStringMutex;  // guards g_connectString
std::string g_connectString;
bool g_connectStringSet = false;

std::string ConnectString() {
    std::lock_guard<std::mutex> lk(g_connectStringMutex);
    if (g_connectStringSet) return g_connectString;
    const char* env = getenv("VELKO_PEERLINK_INIT");
    return env ? env : "";
}

}  // namespace

struct P2pSessionLayer {
    std::mutex m_ctl;  // guards the thread handles and their start and stop
    std::atomic<bool> run{false};
    SysThread streamReader;
    SysThread packetReader;
    SysThread listenThread;
    std::atomic<bool> listening{false};

    std::mutex m_connect;  // guards connecting and cancels
    std::condition_variable connectDone;
    std::set<std::string> connecting;
    // The cancel flag of each connect under way, read by the connection layer.
    std::map<std::string, std::shared_ptr<int>> cancels;

    std::mutex m_map;  // guards sessions, the hooks, the identity and the time limits
    std::map<int32_t, SessionPtr> sessions;
    P2pPeerDataHook dataHook = nullptr;
    P2pSessionCloseHook closeHook = nullptr;
    void* context = nullptr;
    std::string ownId;
    std::string secondText;
    uint32_t connectMs = 15000;
    uint32_t listenMs = 60000;

    std::mutex m_sleep;  // with wake: lets close-all cut the threads' pauses short
    std::condition_variable wake;
    bool inListen = false;  // guarded by m_sleep: the listen thread is in (or about to enter) pl_listen

    // Pauses a layer thread; returns early when the run flag is cleared.
    void Pause(uint32_t ms) {
        std::unique_lock<std::mutex> lk(m_sleep);
        wake.wait_for(lk, std::chrono::milliseconds(ms), [this] { return !run.load(); });
    }

    std::vector<SessionPtr> Snapshot() {
        std::lock_guard<std::mutex> lk(m_map);
        std::vector<SessionPtr> out;
        out.reserve(sessions.size());
        for (auto& kv : sessions) out.push_back(kv.second);
        return out;
    }

    SessionPtr FindByPeer(const char* peer) {
        std::lock_guard<std::mutex> lk(m_map);
        for (auto& kv : sessions) {
            if (strcmp(kv.second->peer, peer) == 0) return kv.second;
        }
        return nullptr;
    }

    void Insert(const SessionPtr& s) {
        std::lock_guard<std::mutex> lk(m_map);
        sessions[s->session] = s;
    }

    // Closes this very record (not whichever record has its peer text now).
    // The close hook runs once, outside the map lock, when callHook is set.
    void CloseRecord(const SessionPtr& s, bool callHook) {
        P2pSessionCloseHook hook;
        void* ctx;
        {
            std::lock_guard<std::mutex> lk(m_map);
            auto it = sessions.find(s->session);
            if (it != sessions.end() && it->second == s) sessions.erase(it);
            hook = closeHook;
            ctx = context;
        }
        if (s->closed.exchange(true)) return;
        p2p_log(P2P_LOG_INFO, "close peer :%s\n", s->peer);
        pl_force_close(s->session);
        if (callHook && hook) {
            hook(s->peer, ctx);
            p2p_log(P2P_LOG_DETAIL, " on callback end\n");
        }
    }

    // Closes every session without the hook.
    void CloseEverySession() {
        std::map<int32_t, SessionPtr> all;
        {
            std::lock_guard<std::mutex> lk(m_map);
            all.swap(sessions);
        }
        for (auto& kv : all) {
            if (kv.second->closed.exchange(true)) continue;
            p2p_log(P2P_LOG_INFO, "uninit:close peer :%s\n", kv.second->peer);
            pl_force_close(kv.second->session);
        }
    }

    // Starts both readers unless they run. Called with m_ctl held.
    void StartReadersLocked();
    void StopThreads();
    void ReaderLoop(bool packets);
    void ListenLoop();
};

static void* StreamReaderMain(void* arg) {
    sys_thread_name("p2p-read");
    static_cast<P2pSessionLayer*>(arg)->ReaderLoop(false);
    return nullptr;
}

static void* PacketReaderMain(void* arg) {
    sys_thread_name("p2p-pktread");
    static_cast<P2pSessionLayer*>(arg)->ReaderLoop(true);
    return nullptr;
}

static void* ListenMain(void* arg) {
    sys_thread_name("p2p-listen");
    static_cast<P2pSessionLayer*>(arg)->ListenLoop();
    return nullptr;
}

void P2pSessionLayer::StartReadersLocked() {
    run = true;
    if (!streamReader.joinable && sys_thread_create(&streamReader, nullptr, 0, StreamReaderMain, this) != 0) {
        p2p_log(P2P_LOG_ERROR, "session stream reader could not start\n");
    }
    if (!packetReader.joinable && sys_thread_create(&packetReader, nullptr, 0, PacketReaderMain, this) != 0) {
        p2p_log(P2P_LOG_ERROR, "session packet reader could not start\n");
    }
}

void P2pSessionLayer::StopThreads() {
    std::lock_guard<std::mutex> lk(m_ctl);
    {
        std::lock_guard<std::mutex> sl(m_sleep);
        run = false;
        // A listen call waits up to its full time limit otherwise. Break
        // only while our thread is in (or entering) one: a break issued
        // while no call runs stays pending in the connection layer and
        // would end the next listen call of the process at once, whoever
        // makes it.
        if (inListen) pl_listen_break();
    }
    wake.notify_all();
    if (listenThread.joinable) sys_thread_join(&listenThread);
    sys_thread_join(&streamReader);
    sys_thread_join(&packetReader);
}

void P2pSessionLayer::ReaderLoop(bool packets) {
    std::vector<SessionPtr> closing;
    std::vector<SessionPtr> withData;
    while (run) {
        std::vector<SessionPtr> snap = Snapshot();
        P2pPeerDataHook hook;
        void* ctx;
        {
            std::lock_guard<std::mutex> lk(m_map);
            hook = dataHook;
            ctx = context;
        }
        if (snap.empty()) {
            Pause(20);
            continue;
        }
        // One pass reads what every session has without waiting on any; a
        // pass that found nothing waits for the layer to receive something
        // (on any session) since the pass began.
        const int activityKind = packets ? PL_ACTIVITY_PACKET : PL_ACTIVITY_STREAM;
        const uint64_t activityMark = pl_activity(activityKind);
        bool readAny = false;
        closing.clear();
        withData.clear();
        for (auto& s : snap) {
            if (s->closed) continue;
            if (!packets && s->closeRequested.load()) {
                closing.push_back(s);
                continue;
            }
            PeerRing& ring = packets ? s->packetRing : s->streamRing;
            if (ring.capacity == 0) continue;
            if (packets && s->closeRequested.load()) continue;
            uint32_t room = ring.MakeRoom(kP2pReadChunk);
            // A packet is taken whole or not at all: the packet ring needs
            // room for the largest one.
            if (room < (packets ? uint32_t(PL_MAX_PACKET) : 1u)) {
                // Not even a compacted ring holds more: the message waiting
                // for its rest can never fit, the peer's data is bad.
                p2p_log(P2P_LOG_ERROR, "peer[%s] session[%d]: %s receive ring full (%u bytes unread), closing\n",
                        s->peer, s->session, packets ? "packet" : "stream", ring.writePos - ring.readPos);
                if (packets) {
                    // The stream reader closes it at its next pass, as after
                    // a failed packet send.
                    s->closeRequested = true;
                } else {
                    closing.push_back(s);
                }
                continue;
            }
            uint32_t got = 0;
            int rc = 0;
            if (!packets) {
                int size = int(room < kP2pReadChunk ? room : kP2pReadChunk);
                rc = pl_read(s->session, PL_CHANNEL, ring.data.get() + ring.writePos, &size, 0);
                if (rc == PL_OK || rc == PL_ERR_TIME_OUT) got = uint32_t(size);
            } else {
                for (uint32_t n = 0; n < kMaxPacketsPerPass && room - got >= PL_MAX_PACKET; ++n) {
                    int size = int(room - got);
                    rc = pl_packet_recv(s->session, PL_CHANNEL, ring.data.get() + ring.writePos + got, &size, 0);
                    if (rc != PL_OK) break;
                    got += uint32_t(size);
                }
                if (got > 0) rc = PL_OK;
            }
            if (rc == PL_OK && got > 0) s->lastRecvSec = sys_tick_sec();
            if (rc == PL_OK || rc == PL_ERR_TIME_OUT) {
                if (got > 0) {
                    ring.writePos += got;
                    readAny = true;
                    withData.push_back(s);
                }
            } else if (!packets && !s->closed) {
                p2p_log(P2P_LOG_INFO, "!!!!!!!!!!ppcs read peer[%d][%s]ret[%d]\n", s->session, s->peer, rc);
                closing.push_back(s);
            }
        }
        for (auto& s : withData) {
            if (s->closed) continue;
            PeerRing& ring = packets ? s->packetRing : s->streamRing;
            bool skipped = false;
            while (ring.writePos > ring.readPos) {
                int n = hook ? hook(s->peer, ring.data.get() + ring.readPos, ring.writePos - ring.readPos, ctx)
                             : int(ring.writePos - ring.readPos);
                if (n > 0) {
                    ring.Consume(uint32_t(n));
                    break;
                }
                if (n == 0) break;  // an incomplete message: wait for the rest
                if (!packets) {
                    closing.push_back(s);
                    break;
                }
                // Packet data the dispatcher rejects: skip a byte and look
                // again at once (one log line per pass).
                if (!skipped) p2p_log(P2P_LOG_DETAIL, "readlen:%d,skip data.\n", int(ring.writePos - ring.readPos));
                skipped = true;
                ring.Consume(1);
            }
        }
        for (auto& s : closing) CloseRecord(s, true);
        if (!readAny && closing.empty()) pl_wait_activity(activityKind, activityMark, kReaderIdleMs);
    }
}

void P2pSessionLayer::ListenLoop() {
    while (run) {
        std::string id, second;
        uint32_t limit;
        {
            std::lock_guard<std::mutex> lk(m_map);
            id = ownId;
            second = secondText;
            limit = listenMs;
        }
        {
            std::lock_guard<std::mutex> sl(m_sleep);
            if (!run) break;
            inListen = true;
        }
        int rc = pl_listen(id.c_str(), limit, second.c_str());
        {
            std::lock_guard<std::mutex> sl(m_sleep);
            inListen = false;
        }
        if (!run || rc == PL_ERR_LISTEN_BROKEN) {
            if (rc >= 0) pl_force_close(rc);  // accepted just as close-all began
            continue;
        }
        if (rc < 0) {
            printf("PPCS_Listen failed: %d, id[%s]\n", rc, id.c_str());
            Pause(200);
            if (!run) break;
            pl_net_report report;
            int nd = pl_network_detect(&report, 0);
            if (nd != PL_OK) {
                p2p_log(P2P_LOG_INFO, "PPCS_NetworkDetect failed: %d. WanIp:%s. reachable[%d]\n", nd, report.wan_ip,
                        report.reachable);
                // Restart the device side in place: drop every session,
                // initialise the connection layer again, listen again.
                CloseEverySession();
                if (pl_initialize(ConnectString().c_str()) != PL_OK) printf("p2p_b_init failed.\n");
            } else if (strcmp(report.wan_ip, "0.0.0.0") == 0) {
                p2p_log(P2P_LOG_INFO, "PPCS_NetworkDetect ok.WanIp:%s\n", report.wan_ip);
            } else {
                printf("PPCS_NetworkDetect ok.WanIp:%s\n", report.wan_ip);
            }
            continue;
        }
        pl_session_info info;
        memset(&info, 0, sizeof info);
        if (pl_check(rc, &info) == PL_OK) {
            const char* mode = info.mode == 0 ? "P2P" : "RLY";
            p2p_log(P2P_LOG_INFO, "-------, Session Ready (%d): -%s------------------\n", rc, mode);
            p2p_log(P2P_LOG_INFO, "Socket : %d\n", info.socket);
            p2p_log(P2P_LOG_INFO, "Remote Addr : %s:%d\n", info.remote_ip, info.remote_port);
            p2p_log(P2P_LOG_INFO, "My Lan Addr : %s:%d\n", info.lan_ip, info.lan_port);
            p2p_log(P2P_LOG_INFO, "My Wan Addr : %s:%d\n", info.wan_ip, info.wan_port);
            p2p_log(P2P_LOG_INFO, "Connection time : %d second before\n", int(info.connected_seconds));
            p2p_log(P2P_LOG_INFO, "DID : %s\n", info.remote_id);
            p2p_log(P2P_LOG_INFO, "I am %s\n", info.is_device ? "Device" : "Client");
            p2p_log(P2P_LOG_INFO, "Connection mode: %s\n", mode);
            p2p_log(P2P_LOG_INFO, "SessionHandle:0x%x\n", unsigned(rc));
            p2p_log(P2P_LOG_INFO, "------------End of Session info \n");
        }
        auto s = std::make_shared<PeerSession>();
        s->kind = kP2pSessionListened;
        snprintf(s->remoteId, sizeof s->remoteId, "%s", info.remote_id);
        snprintf(s->peer, sizeof s->peer, "%d", rc);
        s->session = rc;
        s->streamRing.Allocate(kP2pListenedRingSize);
        Insert(s);
    }
}

P2pSessionLayer* p2p_session_layer_create() { return new P2pSessionLayer; }

void p2p_session_layer_destroy(P2pSessionLayer* layer) {
    if (!layer) return;
    p2p_session_close_all(layer);
    delete layer;
}

void p2p_session_set_connect_string(const char* initString) {
    std::lock_guard<std::mutex> lk(g_connectStringMutex);
    g_connectString = initString ? initString : "";
    g_connectStringSet = true;
}

void p2p_session_set_timeouts(P2pSessionLayer* layer, uint32_t connectMs, uint32_t listenMs) {
    if (!layer) return;
    std::lock_guard<std::mutex> lk(layer->m_map);
    layer->connectMs = connectMs;
    layer->listenMs = listenMs;
}

int p2p_session_init(P2pSessionLayer* layer, P2pPeerDataHook dataHook, P2pSessionCloseHook closeHook,
                     void* context) {
    if (!layer) return 1;
    {
        std::lock_guard<std::mutex> lk(layer->m_map);
        layer->dataHook = dataHook;
        layer->closeHook = closeHook;
        layer->context = context;
    }
    uint32_t v = pl_version();
    p2p_log(P2P_LOG_INFO, "PPCS_API Version: %d.%d.%d.%d\n", int(v >> 24), int((v >> 16) & 0xff), int((v >> 8) & 0xff),
           int(v & 0xff));
    return pl_initialize(ConnectString().c_str()) != PL_OK ? 1 : 0;
}

void p2p_session_set_identity(P2pSessionLayer* layer, const char* ownId, const char* secondText) {
    if (!layer) return;
    std::lock_guard<std::mutex> lk(layer->m_map);
    layer->ownId = ownId ? ownId : "";
    layer->secondText = secondText ? secondText : "";
}

int p2p_network_detect(P2pSessionLayer* layer) {
    (void)layer;
    pl_net_report r;
    int rc = pl_network_detect(&r, 0);
    p2p_log(P2P_LOG_INFO, "PPCS_NetworkDetect() ret = %d\n", rc);
    p2p_log(P2P_LOG_INFO, "-------------- NetInfo: -------------------\n");
    p2p_log(P2P_LOG_INFO, "Internet Reachable     : %s\n", r.reachable == 1 ? "YES" : "NO");
    p2p_log(P2P_LOG_INFO, "P2P Server IP resolved : %s\n", r.dir_resolved == 1 ? "YES" : "NO");
    p2p_log(P2P_LOG_INFO, "P2P Server Hello Ack   : %s\n", r.dir_hello == 1 ? "YES" : "NO");
    static const char* const kNat[] = {" Unknow\n", " IP-Restricted Cone\n", " Port-Restricted Cone\n",
                                       " Symmetric\n"};
    p2p_log(P2P_LOG_INFO, "Local NAT Type         :%s", r.nat_type < 4 ? kNat[r.nat_type] : kNat[0]);
    p2p_log(P2P_LOG_INFO, "My Wan IP : %s\n", r.wan_ip);
    p2p_log(P2P_LOG_INFO, "My Lan IP : %s\n", r.lan_ip);
    return rc == PL_OK ? 0 : 1;
}

int p2p_b_device_listen(P2pSessionLayer* layer) {
    if (!layer) return -1;
    std::lock_guard<std::mutex> lk(layer->m_ctl);
    if (layer->run) return -1;
    layer->StartReadersLocked();
    layer->listening = true;
    if (sys_thread_create(&layer->listenThread, nullptr, 0, ListenMain, layer) != 0) {
        layer->listening = false;
        return -1;
    }
    return 0;
}

int p2p_session_connect(P2pSessionLayer* layer, const char* peer) {
    if (!layer || !peer || !*peer) return PL_ERR_INVALID_ID;
    std::shared_ptr<int> cancel;
    {
        // One connect per peer at a time; a peer that has a session keeps it.
        std::unique_lock<std::mutex> lk(layer->m_connect);
        layer->connectDone.wait(lk, [&] { return layer->connecting.count(peer) == 0; });
        if (SessionPtr s = layer->FindByPeer(peer)) return s->session;
        layer->connecting.insert(peer);
        cancel = std::make_shared<int>(0);
        layer->cancels[peer] = cancel;
    }
    struct Done {
        P2pSessionLayer* l;
        std::string peer;
        ~Done() {
            {
                std::lock_guard<std::mutex> lk(l->m_connect);
                l->connecting.erase(peer);
                l->cancels.erase(peer);
            }
            l->connectDone.notify_all();
        }
    } done{layer, peer};

    uint32_t limit;
    {
        std::lock_guard<std::mutex> lk(layer->m_ctl);
        if (!layer->run) layer->StartReadersLocked();
    }
    {
        std::lock_guard<std::mutex> lk(layer->m_map);
        limit = layer->connectMs;
    }
    p2p_log(P2P_LOG_INFO, "start connect %s\n", peer);
    int rc = pl_connect_cancellable(peer, 1, limit, cancel.get());
    if (rc < 0) {
        p2p_log(P2P_LOG_INFO, "PPCS_Connect %s failed : %d\n", peer, rc);
        return rc;
    }
    pl_session_info info;
    memset(&info, 0, sizeof info);
    if (pl_check(rc, &info) == PL_OK) {
        const char* mode = info.mode == 0 ? "P2P" : "RLY";
        p2p_log(P2P_LOG_INFO, "------- Session Ready (%d): -%s------------------\n", rc, mode);
        p2p_log(P2P_LOG_INFO, "Socket : %d\n", info.socket);
        p2p_log(P2P_LOG_INFO, "Remote Addr : %s:%d\n", info.remote_ip, info.remote_port);
        p2p_log(P2P_LOG_INFO, "My Lan Addr : %s:%d\n", info.lan_ip, info.lan_port);
        p2p_log(P2P_LOG_INFO, "My Wan Addr : %s:%d\n", info.wan_ip, info.wan_port);
        p2p_log(P2P_LOG_INFO, "Connection time : %d second before\n", int(info.connected_seconds));
        p2p_log(P2P_LOG_INFO, "DID : %s\n", info.remote_id);
        p2p_log(P2P_LOG_INFO, "I am %s\n", info.is_device ? "Device" : "Client");
        p2p_log(P2P_LOG_INFO, "Connection mode: %s\n", mode);
        p2p_log(P2P_LOG_INFO, "------------End of Session info : ---------------\n");
    } else {
        // The handshake proved the identifier asked for; name the peer by it.
        snprintf(info.remote_id, sizeof info.remote_id, "%s", peer);
    }
    auto s = std::make_shared<PeerSession>();
    s->kind = kP2pSessionConnected;
    snprintf(s->peer, sizeof s->peer, "%s", info.remote_id);
    snprintf(s->remoteId, sizeof s->remoteId, "%d", rc);
    s->session = rc;
    s->streamRing.Allocate(kP2pConnectedRingSize);
    s->packetRing.Allocate(kP2pConnectedRingSize);
    layer->Insert(s);
    return rc;
}

void p2p_session_cancel_connect(P2pSessionLayer* layer, const char* peer) {
    if (!layer || !peer) return;
    std::lock_guard<std::mutex> lk(layer->m_connect);
    auto it = layer->cancels.find(peer);
    if (it == layer->cancels.end()) return;
    p2p_log(P2P_LOG_INFO, "cancel connect %s\n", peer);
    __atomic_store_n(it->second.get(), 1, __ATOMIC_RELEASE);
}

int p2p_session_peek(P2pSessionLayer* layer, const char* peer, uint32_t* state) {
    if (!layer || !peer) return -1;
    SessionPtr s = layer->FindByPeer(peer);
    if (!s) return -1;
    if (state) *state = s->state;
    return 0;
}

int p2p_session_find(P2pSessionLayer* layer, const char* peer, uint32_t* state) {
    const int rc = p2p_session_peek(layer, peer, state);
    if (rc != 0 && layer && peer) p2p_log(P2P_LOG_INFO, "find peer[%s] NULL\n", peer);
    return rc;
}

static int WriteRecord(const SessionPtr& s, const void* data, uint32_t length) {
    uint32_t pending = 0;
    if (pl_check_buffer(s->session, PL_CHANNEL, &pending, nullptr) == PL_OK && pending > kP2pWritePendingLimit) {
        return kErrSendFailed;
    }
    std::lock_guard<std::mutex> lk(s->writeLock);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    while (done < length) {
        int n = pl_write(s->session, PL_CHANNEL, p + done, int(length - done));
        if (n < 1) {
            printf("PPCS_Write failed.ret[%d]!!!\n", n);
            return kErrSendFailed;
        }
        done += uint32_t(n);
    }
    return int(length);
}

int p2p_session_write(P2pSessionLayer* layer, const char* peer, const void* data, uint32_t length) {
    if (!layer || !peer || (length > 0 && !data)) return kErrSocketClosed;
    SessionPtr s = layer->FindByPeer(peer);
    if (!s) return kErrSocketClosed;
    return WriteRecord(s, data, length);
}

int p2p_session_round_trip(P2pSessionLayer* layer, const char* peer, uint32_t* ms) {
    if (!layer || !peer || !ms) return -1;
    SessionPtr s = layer->FindByPeer(peer);
    if (!s) return -1;
    pl_session_info info;
    if (pl_check(s->session, &info) != PL_OK) return -1;
    *ms = info.rtt_ms;
    return 0;
}

int p2p_session_broadcast(P2pSessionLayer* layer, const void* data, uint32_t length) {
    if (!layer) return 0;
    int result = 0;
    for (auto& s : layer->Snapshot()) {
        if (s->peer[0] == '\0' || s->closed) continue;
        result = WriteRecord(s, data, length);
    }
    return result;
}

int p2p_session_pkt_send(P2pSessionLayer* layer, const char* peer, const void* data, uint32_t length) {
    if (!layer || !peer || !data) return kErrSocketClosed;
    SessionPtr s = layer->FindByPeer(peer);
    if (!s) return kErrSocketClosed;
    int failed = 0;
    {
        std::lock_guard<std::mutex> lk(s->writeLock);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        uint32_t done = 0;
        while (done < length) {
            int n = pl_packet_send(s->session, PL_CHANNEL, p + done, int(length - done));
            if (n == PL_ERR_WOULD_BLOCK && done == 0) return P2P_SESSION_FULL;
            if (n < 0) {
                printf("PPCS_PktSend failed.ret[%d]!!!\n", n);
                failed = n;
                break;
            }
            done += uint32_t(n);
        }
    }
    if (failed) {
        if (!s->closeRequested.exchange(true)) p2p_log(P2P_LOG_ERROR, "PPCS_PktSend failed[%d],close peer.\n", failed);
        return -1;
    }
    return int(length);
}

void p2p_session_close(P2pSessionLayer* layer, const char* peer) {
    if (!layer || !peer) return;
    SessionPtr s = layer->FindByPeer(peer);
    if (!s) {
        p2p_log(P2P_LOG_INFO, "not found peer:%s\n", peer);
        return;
    }
    layer->CloseRecord(s, true);
}

void p2p_session_close_all(P2pSessionLayer* layer) {
    if (!layer) return;
    layer->StopThreads();
    layer->CloseEverySession();
    layer->listening = false;
}

int p2p_session_list(P2pSessionLayer* layer, P2pSessionView* out, int max) {
    if (!layer) return 0;
    std::lock_guard<std::mutex> lk(layer->m_map);
    int i = 0;
    for (auto& kv : layer->sessions) {
        if (out && i < max) {
            out[i].kind = kv.second->kind;
            out[i].session = kv.second->session;
            memcpy(out[i].peer, kv.second->peer, sizeof out[i].peer);
            memcpy(out[i].remoteId, kv.second->remoteId, sizeof out[i].remoteId);
        }
        ++i;
    }
    return i;
}

int p2p_session_reader_count(P2pSessionLayer* layer) {
    if (!layer) return 0;
    std::lock_guard<std::mutex> lk(layer->m_ctl);
    return (layer->streamReader.joinable ? 1 : 0) + (layer->packetReader.joinable ? 1 : 0);
}

bool p2p_session_listening(P2pSessionLayer* layer) {
    if (!layer) return false;
    std::lock_guard<std::mutex> lk(layer->m_ctl);
    return layer->listenThread.joinable;
}
