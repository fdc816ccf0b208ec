// The exported RTSP_* calls: each forwards to the stream table.
#include "RTSP_Stream_SDK.h"

#include "RtspStreamTable.h"

extern "C" {

VELKO_EXPORT int STDCALL RTSP_Stream_SDKInit(void)
{
    return RtspStreamTable::Instance().Init();
}

VELKO_EXPORT int STDCALL RTSP_OpenLiveSteam(const LiveStreamId* id, RtspStreamCallBack callback,
                                            void* user, int* handle)
{
    return RtspStreamTable::Instance().Open(id, callback, user, handle);
}

VELKO_EXPORT int STDCALL RTSP_StartLiveSteam(int handle)
{
    return RtspStreamTable::Instance().Start(handle);
}

VELKO_EXPORT int STDCALL RTSP_StopLiveSteam(int handle)
{
    (void)handle;
    return 0;
}

VELKO_EXPORT int STDCALL RTSP_CloseLiveSteam(int handle, RtspStreamCallBack callback)
{
    return RtspStreamTable::Instance().Close(handle, callback);
}

VELKO_EXPORT int STDCALL RTSP_GetSteamDescr(int handle, RtspStreamDescr* descr)
{
    return RtspStreamTable::Instance().GetDescr(handle, descr);
}

VELKO_EXPORT int STDCALL RTSP_GetSteamStatus(int handle, int* status, int spare)
{
    return RtspStreamTable::Instance().GetStatus(handle, status, spare);
}

}  // extern "C"
