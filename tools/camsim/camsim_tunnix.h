// Runs a CamSim on the Tunnix library in its device role: the camera listens
// under its identifier, and a client that connects to it gets the camera's
// answers over a real peer session.
#pragma once

#include <string>
#include <vector>

#include "camsim.h"
#include "p2p_client_sdk.h"

struct CamSimTunnixConfig {
    std::string id;                   // the identifier the camera listens under
    std::string listen_key = "camsim";  // the device's second identity text
    std::string log_dir;              // license.dat and p2plog.log go here
    std::string local_ip = "127.0.0.1";
    // The connection layer's fault plan (PEERLINK_FAULTS form) of a
    // viewer's sessions, by the name the viewer gives in its connection's
    // hello; an empty plan, or a viewer not named, keeps the process's. A
    // link of its own for each viewer from its first byte: one that loses
    // packets beside a clean one.
    struct ViewerFaults {
        std::string viewer;
        std::string plan;
    };
    std::vector<ViewerFaults> viewer_faults;
};

class CamSimTunnix : public CamSimTransport {
public:
    CamSimTunnix() = default;
    ~CamSimTunnix() override;
    CamSimTunnix(const CamSimTunnix&) = delete;
    CamSimTunnix& operator=(const CamSimTunnix&) = delete;

    // Writes license.dat with the identity, starts the device-role client,
    // sets its callbacks and starts listening. 0, or the failing call's result.
    // With listen false the camera is not reachable until Listen (so that it
    // can offer its streams first).
    int Start(const CamSimTunnixConfig& cfg, bool listen = true);
    int Listen();
    // Attaches the camera behaviour (before any client connects).
    void Attach(CamSim* sim) { sim_ = sim; }
    // Offers the camera's live streams (main stream on channel 0, track 3;
    // sub stream on channel 1, track 4) with the parameter sets of key_unit
    // (an access unit with SPS and PPS) and the given video bit rate, so that
    // a client's stream-description request is answered (the sub stream
    // announces sub_bit_rate when it is not 0). The offered descriptions,
    // with their stream handles, go to offered. The library's result.
    int OfferLive(const std::vector<uint8_t>& key_unit, const std::string& devid, uint32_t fps, uint32_t bit_rate,
                  std::vector<P2pStreamDescr_S>* offered, uint32_t sub_bit_rate = 0);
    // Releases the client; its threads have ended on return.
    void Stop();

    int SendApp(const std::string& peer, uint32_t type, const std::vector<uint8_t>& body) override;
    int SendRecord(const std::string& peer, const uint8_t* name64, uint32_t kind, const uint8_t* data, uint32_t len,
                   uint16_t position) override;
    P2pClientHandle handle() const { return handle_; }

    // Writes a device identity file: "<id>,<key>", the format marker and an
    // empty server list.
    static bool WriteIdentity(const std::string& dir, const std::string& id, const std::string& key);

private:
    static int32_t STDCALL OnMessage(uint32_t type, const uint8_t* body, uint32_t length, const char* peer,
                                     void* user);
    static int32_t STDCALL OnStatus(uint32_t event, uintptr_t a, uintptr_t b, void* user);

    P2pClientHandle handle_ = nullptr;
    CamSim* sim_ = nullptr;
};

// Ends the faults of every link of this process: the sessions open now and
// those to come lose, delay and reorder nothing from here on (a lossy link
// that heals).
void camsim_heal_links();
