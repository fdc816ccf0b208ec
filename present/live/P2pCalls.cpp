#include "P2pCalls.h"

#include <atomic>

namespace {
const P2pCalls kLibrary = {
    P2P_Client_SDK_Get_Session_Status, P2P_Client_SDK_Connect_Peer,  P2P_Client_SDK_Close_Peer,
    P2P_Client_SDK_Deliver_Msg,
    P2P_Client_SDK_Get_StreamDescr,    P2P_Client_SDK_Open_Stream,   P2P_Client_SDK_Close_Stream,
    P2P_Client_SDK_Start_Playback,     P2P_Client_SDK_Stop_Playback, P2P_Client_SDK_Start_Download,
    P2P_Client_SDK_Stop_Download,
};
std::atomic<const P2pCalls*> g_calls{&kLibrary};
}  // namespace

const P2pCalls& LibraryP2pCalls() { return kLibrary; }

const P2pCalls& P2p() { return *g_calls.load(std::memory_order_acquire); }

void SetP2pCalls(const P2pCalls* calls) { g_calls.store(calls ? calls : &kLibrary, std::memory_order_release); }

std::mutex& P2pDescriptionsLock() {
  static std::mutex lock;
  return lock;
}
