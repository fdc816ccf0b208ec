// The P2P library's calls that the pages of the main program make, as
// function pointers with the library's own signatures. The pages call
// P2p().Open_Stream(...) where they would call P2P_Client_SDK_Open_Stream:
// the table holds the library's exports unless a test has put a fake behind
// the same calls (present/testing/FakeP2p.h).
#pragma once

#include <mutex>

#include "p2p_client_sdk.h"

struct P2pCalls {
  decltype(&P2P_Client_SDK_Get_Session_Status) Get_Session_Status;
  decltype(&P2P_Client_SDK_Connect_Peer) Connect_Peer;
  decltype(&P2P_Client_SDK_Close_Peer) Close_Peer;
  decltype(&P2P_Client_SDK_Deliver_Msg) Deliver_Msg;
  decltype(&P2P_Client_SDK_Get_StreamDescr) Get_StreamDescr;
  decltype(&P2P_Client_SDK_Open_Stream) Open_Stream;
  decltype(&P2P_Client_SDK_Close_Stream) Close_Stream;
  decltype(&P2P_Client_SDK_Start_Playback) Start_Playback;
  decltype(&P2P_Client_SDK_Stop_Playback) Stop_Playback;
  decltype(&P2P_Client_SDK_Start_Download) Start_Download;
  decltype(&P2P_Client_SDK_Stop_Download) Stop_Download;
};

// The P2P library's own exports.
const P2pCalls& LibraryP2pCalls();
// The calls in use.
const P2pCalls& P2p();
// Puts other calls in use (tests); null brings the library's back. The table
// must outlive its use; switch only while no page makes P2P calls.
void SetP2pCalls(const P2pCalls* calls);

// The library keeps one answer of Get_StreamDescr, the last one (for every
// camera together), and Open_Stream looks its request up there. Whoever asks
// for descriptions holds this lock from Get_StreamDescr until the
// Open_Stream that uses the answer has returned (or until it gives up), so
// that starts of other cameras on other threads cannot replace the answer
// in between.
std::mutex& P2pDescriptionsLock();
