// Checks that steps 4 to 7 share: what the journey reads back from the disk
// and from the demo set after the program worked (the record files of a
// record folder through the record store's own list and reader, MP4 files of
// downloads read by ffprobe and decoded by ffmpeg, tools that share nothing
// with the program, the simulated cameras' own output), and the recordings
// page as the user searches and plays.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "journey.h"

namespace journey {

// One record file as its folder's list names it.
struct RecordFile {
  QString path;           // folder + "/" + name
  QString camera;         // the camera ID the file belongs to
  uint32_t startUtc = 0;  // seconds since 1970
  uint32_t endUtc = 0;    // 0 while it is written
  uint32_t durationMs = 0;
  uint32_t videoFrames = 0;
  int alarmType = 0;  // 0 a recording by hand
};

// The record files of a camera that the folder's list holds, oldest first.
// A folder without a list holds none (true); false with the reason when the
// list cannot be read.
bool RecordFiles(const QString& folder, const QString& camera, std::vector<RecordFile>* files, std::string* error);

// The media time a record file holds now (its first frame to its last), read
// with the record store's reader; works on a file still being written.
bool RecordedMs(const QString& path, uint32_t* ms, std::string* error);

// An MP4 file as ffprobe sees it.
struct Mp4Facts {
  double seconds = 0;   // the container's duration
  QStringList streams;  // "video:h264", "audio:aac", ...
  int width = 0, height = 0;
};
// False with what went wrong: ffprobe cannot read the file or finds no
// stream, or ffmpeg reports an error decoding it to its end
// (ffmpeg -v error -i FILE -f null -).
bool CheckMp4(const QString& path, Mp4Facts* facts, std::string* error);

// The process id of a program of the demo set (scripts/demo-set.sh writes
// NAME.pid), 0 when there is none.
pid_t DemoPid(const Journey& j, const QString& name);
// The first line of the demo set's log NAME.log that begins with prefix,
// waiting up to timeoutMs; empty when none came.
QString DemoLine(const Journey& j, const QString& name, const QString& prefix, int timeoutMs);

// Reads the widget until check holds for its state, at most timeoutMs (the
// driver runs clicks and keys just after it answers: what they change shows
// a moment later); the last state read in *last.
bool WaitFor(Journey& j, const QString& widget, const std::function<bool(const velko::drive::Reply&)>& check,
             int timeoutMs, velko::drive::Reply* last = nullptr);
// The widget's tool tip becomes tip (a button's tool tip says what a click
// does next), at most timeoutMs.
::testing::AssertionResult TooltipSays(Journey& j, const QString& widget, const QString& tip, int timeoutMs);

// The recordings page: searches the camera's recordings from source ("PC" or
// "Camera") until the list names want (any row when want is empty); the
// list's rows ("No.|Size(MB)|Video source|File name").
::testing::AssertionResult SearchRecordings(Journey& j, const QString& source, const QString& want,
                                            QStringList* rows);
// The playback window the journey uses, and a widget in it.
QString PlayWindow(const QString& part = QString());
// Double-clicks the recording in the list: the playback window names it and
// its pictures move.
::testing::AssertionResult PlayRecording(Journey& j, const QString& name);

// Every file and folder below folder (and folder itself) is its user's alone:
// no group or other bits. The offenders, each with its mode, otherwise.
::testing::AssertionResult PrivateFolder(const QString& folder);

}  // namespace journey
