// The live cell widgets, the 25-cell wall (cells, closing, menu) and its
// layout (grids, groups, maximising, selection), and the PTZ pad.
#include <gtest/gtest.h>

#include <QApplication>
#include <QExposeEvent>
#include <QWindow>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cstring>
#include <thread>

#include "CDDrawDisplay.h"
#include "QPtzCtrol.h"
#include "QVideoPlay.h"
#include "QPtzFrame.h"
#include "QVideoOnly.h"
#include "messagebox.h"
#include "qmultivideo.h"

namespace {

// --- cell widgets ---------------------------------------------------------------

TEST(LiveCell, GeometryOfTitleBarAndSurface) {
  // A 320 x 260 cell splits into a 20-pixel title bar on top and a 240-pixel surface below it (260
  // - 20 = 240), and both span the full 320-pixel width.
  qmultivideo cell;
  cell.resize(320, 260);
  cell.show();
  EXPECT_EQ(cell.Hand()->geometry(), QRect(0, 0, 320, 20));
  EXPECT_EQ(cell.Play()->geometry(), QRect(0, 20, 320, 240));
  struct Part {
    const char* name;
    QRect rect;
  };
  // The three buttons sit flush right, 20 pixels each, at 260, 280 and 300, so they end exactly at
  // 320; the name label runs from 17 to 217, after the 15-pixel number label that starts at 2.
  const Part hand[] = {{"labelBackground", QRect(0, 0, 320, 20)}, {"labelNumber", QRect(2, 0, 15, 20)},
                       {"labelName", QRect(17, 0, 200, 20)},      {"btnRecord", QRect(260, 0, 20, 20)},
                       {"btnSnapshot", QRect(280, 0, 20, 20)},    {"btnClose", QRect(300, 0, 20, 20)}};
  for (const Part& p : hand) {
    QWidget* w = cell.Hand()->findChild<QWidget*>(QLatin1String(p.name));
    ASSERT_NE(w, nullptr) << p.name;
    EXPECT_EQ(w->geometry(), p.rect) << p.name;
  }
  // None of the title-bar buttons may take keyboard focus.
  for (const char* b : {"btnRecord", "btnSnapshot", "btnClose"}) {
    EXPECT_EQ(cell.Hand()->findChild<QPushButton*>(QLatin1String(b))->focusPolicy(), Qt::NoFocus) << b;
  }
  // The surface's name label of a 100-pixel-wide surface starts at 30.
  QVideoPlay play;
  // The surface has its own name label, checked here on a bare surface rather than inside a cell.
  play.resize(100, 80);
  play.show();
  EXPECT_EQ(play.findChild<QLabel*>(QStringLiteral("labelName"))->geometry(), QRect(30, 30, 80, 20));
}

// A title longer than its room ends in an ellipsis and is whole in the tool
// tip; the label never runs under the buttons, however narrow the cell.
TEST(LiveCell, ALongTitleIsCutWithAnEllipsis) {
  // Each case gives a cell width, a title, and whether that title is expected to be cut at that
  // width.
  struct Case {
    int width;
    QString title;
    bool cut;
  };
  const QString longTitle = QStringLiteral("Parking lot entrance, north side, camera 3fa1c2d4-1");
  // Both widths are tried with a short and a long title, so the test covers cutting on a wide cell
  // and on a narrow one.
  for (const Case& c : {Case{320, QStringLiteral("Door-1"), false}, Case{320, longTitle, true},
                        Case{180, QStringLiteral("Door-1"), false}, Case{180, longTitle, true}}) {
    SCOPED_TRACE(c.width);
    qmultivideo cell;
    cell.resize(c.width, 200);
    cell.show();
    cell.SetTitle(c.title);
    // The title bar's label and buttons stay hidden until the bar is shown, as ControlsAndTitle
    // checks.
    cell.SetHandShown(true);
    auto* name = cell.Hand()->findChild<QLabel*>(QStringLiteral("labelName"));
    auto* record = cell.Hand()->findChild<QPushButton*>(QStringLiteral("btnRecord"));
    ASSERT_NE(record, nullptr);
    // The label's right edge may touch the record button's left edge but never pass it, at 320 and
    // at 180 pixels alike.
    EXPECT_LE(name->geometry().right(), record->geometry().left());
    // U+2026 is the single-character horizontal ellipsis, so a cut title must end in that
    // character and not in three dots.
    EXPECT_EQ(name->text().endsWith(QChar(0x2026)), c.cut) << name->text().toStdString();
    // The tool tip holds the full title only when the text was cut; an uncut title leaves the tool
    // tip empty.
    EXPECT_EQ(name->toolTip(), c.cut ? c.title : QString());
    if (!c.cut) {
      EXPECT_EQ(name->text(), c.title);
    }
  }
}

// The surface tells its pipeline when its native window was exposed or
// resized (then, and only then, a quiet cell draws its picture again).
TEST(LiveCell, SurfaceCountsExposuresAndResizes) {
  QVideoPlay play;
  play.resize(100, 80);
  play.show();
  // Counts are kept per native window handle, so the handle is read once and reused for every
  // lookup.
  const std::uintptr_t native = play.NativeHandle();
  ASSERT_NE(play.windowHandle(), nullptr);
  // The count is taken as a baseline after show(), because showing the surface may already have
  // counted.
  const uint32_t before = surface_changes::Count(native);
  play.resize(120, 90);
  EXPECT_EQ(surface_changes::Count(native), before + 1);
  // An expose event delivered to the surface's QWindow adds one more change, on top of the resize.
  QExposeEvent expose(QRegion(0, 0, 120, 90));
  QCoreApplication::sendEvent(play.windowHandle(), &expose);
  EXPECT_EQ(surface_changes::Count(native), before + 2);
  // Any other event type sent to the window leaves the count unchanged.
  QEvent other(QEvent::FocusIn);
  QCoreApplication::sendEvent(play.windowHandle(), &other);
  EXPECT_EQ(surface_changes::Count(native), before + 2);
}

TEST(LiveCell, ControlsAndTitle) {
  qmultivideo cell;
  cell.resize(320, 260);
  auto* name = cell.Hand()->findChild<QLabel*>(QStringLiteral("labelName"));
  auto* close = cell.Hand()->findChild<QPushButton*>(QStringLiteral("btnClose"));
  // Before the title bar is shown, both the name label and the close button are hidden.
  EXPECT_TRUE(name->isHidden());
  EXPECT_TRUE(close->isHidden());
  cell.SetNumber(QStringLiteral("7"));
  cell.SetTitle(QStringLiteral("Door-1"));
  cell.SetHandShown(true);
  EXPECT_FALSE(close->isHidden());
  EXPECT_EQ(name->text(), QStringLiteral("Door-1"));
  // One SetTitle call writes the title to both the title bar's label and the surface's label.
  EXPECT_EQ(cell.Play()->findChild<QLabel*>(QStringLiteral("labelName"))->text(), QStringLiteral("Door-1"));
  EXPECT_EQ(cell.Hand()->findChild<QLabel*>(QStringLiteral("labelNumber"))->text(), QStringLiteral("7"));

  // Requests leave the cell with its surface's id.
  QSignalSpy closes(&cell, &qmultivideo::CloseVideoWinToVOnly);
  QSignalSpy snaps(&cell, &qmultivideo::CapturePicWinToVOnly);
  // Clicking close emits CloseVideoWinToVOnly with the surface's CellId as its first argument, and
  // clicking snapshot emits CapturePicWinToVOnly once.
  close->click();
  cell.Hand()->findChild<QPushButton*>(QStringLiteral("btnSnapshot"))->click();
  ASSERT_EQ(closes.count(), 1);
  EXPECT_EQ(closes[0][0].toInt(), cell.Play()->CellId());
  ASSERT_EQ(snaps.count(), 1);
  // FromCellId maps that id back to the same surface object, which lets a receiver of these
  // signals find the cell again.
  EXPECT_EQ(QVideoPlay::FromCellId(cell.Play()->CellId()), cell.Play());

  // Repainting switched only when it changes.
  const int before = cell.Play()->UpdateSwitches();
  // Repainting is already on, so enabling it again is not counted; the two disables that follow
  // count once, giving before + 1.
  cell.SetUpdates(true);
  EXPECT_EQ(cell.Play()->UpdateSwitches(), before);
  cell.SetUpdates(false);
  cell.SetUpdates(false);
  EXPECT_EQ(cell.Play()->UpdateSwitches(), before + 1);
  EXPECT_FALSE(cell.Play()->updatesEnabled());
}

TEST(LiveCell, RecordButtonTogglesAndIsRefusedDuringAnAlarmRecording) {
  // Starts from an empty list of shown boxes, so TakeShown later returns only the boxes this test
  // raises.
  CMessageBox::ResetSeam();
  qmultivideo cell;
  QSignalSpy wants(&cell, &qmultivideo::RecordVideoToVideo);
  // Each call flips the manual recording. The second argument of RecordVideoToVideo carries the
  // new state, true on the first call and false on the second.
  cell.Hand()->RecordVideo();
  cell.Hand()->RecordVideo();
  ASSERT_EQ(wants.count(), 2);
  EXPECT_TRUE(wants[0][1].toBool());
  EXPECT_FALSE(wants[1][1].toBool());

  // Once an alarm recording is running, a manual record request emits nothing and leaves
  // ManualRecord false. Instead it shows one box titled "Record" and sets the button's tool tip to
  // "Alarm recording".
  cell.Hand()->RecvAlarmRecord();
  EXPECT_TRUE(cell.Hand()->AlarmRecording());
  // The queued answer closes the box, so the test does not block on it.
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  cell.Hand()->RecordVideo();
  EXPECT_EQ(wants.count(), 2);
  EXPECT_FALSE(cell.Hand()->ManualRecord());
  const auto shown = CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].title, QStringLiteral("Record"));
  EXPECT_EQ(shown[0].text,
            QStringLiteral("Manual recording can not be executed , as there is an alarm vieo recording under going."));
  EXPECT_EQ(cell.Hand()->findChild<QPushButton*>(QStringLiteral("btnRecord"))->toolTip(),
            QStringLiteral("Alarm recording"));
}

// The record states set from a worker thread are carried out on the GUI
// thread: nothing changes until the GUI thread runs its events.
TEST(LiveCell, RecordStatesFromAWorkerThreadLandOnTheGuiThread) {
  qmultivideo cell;
  QVideoHand* hand = cell.Hand();
  std::thread worker([hand] { hand->NormalRecord(); });
  worker.join();
  // Right after the worker has joined, the state is still unchanged, because the call was passed
  // on to the GUI thread and not carried out on the worker.
  EXPECT_FALSE(hand->ManualRecord());
  // QTRY_VERIFY runs the event loop until the condition holds or times out, which lets the queued
  // change land.
  QTRY_VERIFY(hand->ManualRecord());
  EXPECT_EQ(hand->findChild<QPushButton*>(QStringLiteral("btnRecord"))->toolTip(), QStringLiteral("Stop recording"));
  // ResetRecord clears both the manual and the alarm state, again only once the GUI thread has run
  // its events.
  std::thread again([hand] { hand->ResetRecord(); });
  again.join();
  QTRY_VERIFY(!hand->ManualRecord());
  EXPECT_FALSE(hand->AlarmRecording());
}

// --- layout -----------------------------------------------------------------------

TEST(LiveWallLayout, GridRectangles) {
  struct Case {
    int w, h, count;
    // Only the positions listed are compared, while total is checked against the full result size.
    QVector<QRect> rects;  // a prefix of the positions
    int total;
  };
  // The margin and the gap are both 4 pixels. With 16 cells on 800 x 600, each cell is (800 - 5 *
  // 4) / 4 = 195 wide and (600 - 20) / 4 = 145 high, and the second column starts at 4 + 195 + 4 =
  // 203. With 8 cells, the first cell spans three of those columns and rows: 3 * 195 + 2 * 4 = 593
  // wide and 3 * 145 + 2 * 4 = 443 high. With 4 cells on 800 x 600, each is (800 - 12) / 2 = 394
  // wide.
  const Case cases[] = {
      {800, 600, 8,
       {QRect(4, 4, 593, 443), QRect(601, 4, 195, 145), QRect(601, 153, 195, 145), QRect(601, 302, 195, 145),
        QRect(4, 451, 195, 145), QRect(203, 451, 195, 145), QRect(402, 451, 195, 145), QRect(601, 451, 195, 145)},
       8},
      {804, 604, 25, {QRect(4, 4, 156, 116), QRect(164, 4, 156, 116)}, 25},
      {800, 600, 4, {QRect(4, 4, 394, 294), QRect(402, 4, 394, 294), QRect(4, 302, 394, 294)}, 4},
      {800, 600, 16, {QRect(4, 4, 195, 145), QRect(203, 4, 195, 145)}, 16},
  };
  for (const Case& c : cases) {
    const QVector<QRect> rects = QVideoOnly::GridRects(c.w, c.h, c.count);
    ASSERT_EQ(rects.size(), c.total) << c.count;
    for (int i = 0; i < c.rects.size(); ++i) EXPECT_EQ(rects[i], c.rects[i]) << c.count << " position " << i;
  }
  // With 25 cells on 804 x 604, each is (804 - 24) / 5 = 156 wide, so the fifth column starts at 4
  // + 4 * (156 + 4) = 644.
  EXPECT_EQ(QVideoOnly::GridRects(804, 604, 25)[4].x(), 644);  // the last column
}

// A wall of 800 x 600 on a top-level window of its own.
class LiveWall : public ::testing::Test {
 protected:
  void SetUp() override {
    CMessageBox::ResetSeam();
    wall_.resize(800, 600);
    wall_.show();
    // A zero wait runs the pending show and layout events, so geometry read in the tests is final.
    QTest::qWait(0);
  }
  // Returns the indices of all 25 cells that are not hidden, in ascending order.
  std::vector<int> Visible() const {
    std::vector<int> v;
    for (int i = 0; i < 25; ++i) {
      if (!wall_.Cell(i)->isHidden()) v.push_back(i);
    }
    return v;
  }
  // Wraps indices modulo 25 and then sorts them, so the result compares directly with Visible().
  // For example, Range(16, 16) gives 0..6 followed by 16..24.
  static std::vector<int> Range(int first, int count) {
    std::vector<int> v;
    for (int k = 0; k < count; ++k) v.push_back((first + k) % 25);
    std::sort(v.begin(), v.end());
    return v;
  }
  // GetVideoWidget returns a positive value on success and writes the cell index into win. Any
  // other result is returned as it is, and the tests below meet -1, -2 and -3.
  int32_t Take(const QString& dev, int stream, const QString& name = QStringLiteral("Door")) {
    VideoWinInfo_s info;
    info.strDevId = dev;
    info.strName = name;
    info.nStream = stream;
    int32_t win = -1;
    const int32_t r = wall_.GetVideoWidget(&win, info);
    return r > 0 ? win : r;
  }
  void AddDevice(const char* id, uint8_t type, int32_t stream) {
    DvrListInfo_s d;
    // The struct is zeroed before the id is copied in, so the id string is terminated and the
    // fields not set here are zero.
    std::memset(&d, 0, sizeof d);
    std::strcpy(d.devInfo.szDevId, id);
    d.devInfo.byType = type;
    d.devInfo.nStream = stream;
    wall_.SetDevInfo(d);
  }

  // The second argument sets the count of windows shown at the start; the tests below rely on
  // starting with the group 0..3.
  QVideoOnly wall_{nullptr, 4};
};

TEST_F(LiveWall, GroupsPageWithWrapAround) {
  struct Step {
    const char* what;
    std::function<void(QVideoOnly&)> act;
    int start, end, cur;
    std::vector<int> visible;
  };
  // With 16 windows, NextGroup moves the start from 0 to 16, the end to (16 + 15) % 25 = 6, and
  // the current cell by 16 as well, from 2 to 18. Switching to 25 keeps start 16, and the end
  // wraps to 15. With 4 windows, PrevGroup moves the start to 16 - 4 = 12 and the current cell to
  // 18 - 4 = 14.
  const Step steps[] = {
      {"16 windows", [](QVideoOnly& w) { w.SetWinShowCount(16); }, 0, 15, 2, Range(0, 16)},
      {"next group", [](QVideoOnly& w) { w.NextGroup(); }, 16, 6, 18, Range(16, 16)},
      {"25 windows after paging", [](QVideoOnly& w) { w.SetWinShowCount(25); }, 16, 15, 18, Range(0, 25)},
      {"group buttons do nothing with 25", [](QVideoOnly& w) { w.NextGroup(); }, 16, 15, 18, Range(0, 25)},
      {"4 windows", [](QVideoOnly& w) { w.SetWinShowCount(4); }, 16, 19, 18, Range(16, 4)},
      {"previous group", [](QVideoOnly& w) { w.PrevGroup(); }, 12, 15, 14, Range(12, 4)},
      {"8 windows", [](QVideoOnly& w) { w.SetWinShowCount(8); }, 12, 19, 14, Range(12, 8)},
  };
  wall_.SetCurrentWin(2);
  for (const Step& s : steps) {
    s.act(wall_);
    EXPECT_EQ(wall_.GroupStart(), s.start) << s.what;
    EXPECT_EQ(wall_.GroupEnd(), s.end) << s.what;
    EXPECT_EQ(wall_.CurrentWin(), s.cur) << s.what;
    EXPECT_EQ(Visible(), s.visible) << s.what;
  }
  // After paging with 16 from 16, 25 windows lay out 16..24 first.
  wall_.SetWinShowCount(16);
  wall_.SetWinShowCount(25);
  // The group's start cell is laid out first, at the top-left margin, even when all 25 cells are
  // shown.
  EXPECT_EQ(wall_.Cell(wall_.GroupStart())->geometry().topLeft(), QPoint(4, 4));
  // 4 windows from group 0..3 back one group: 21..24.
  QVideoOnly small(nullptr, 4);
  small.resize(400, 300);
  // Stepping back one group from the start at 0 wraps to 25 - 4 = 21, so the group becomes 21..24.
  small.PrevGroup();
  EXPECT_EQ(small.GroupStart(), 21);
  EXPECT_EQ(small.GroupEnd(), 24);
}

TEST_F(LiveWall, NextGroupKeepsTheFramesPlace) {
  wall_.SetWinShowCount(16);
  wall_.SetCurrentWin(2);
  // The first frame label draws the top edge of the highlight: it lies 2 pixels outside the
  // current cell and is 2 pixels high. Cells 2 and 18 hold the same place in their groups, so the
  // highlight does not move.
  const QRect before = wall_.FrameLabels()[0]->geometry();
  wall_.NextGroup();
  EXPECT_EQ(wall_.CurrentWin(), 18);
  EXPECT_EQ(wall_.FrameLabels()[0]->geometry(), before);
  const QRect g = wall_.Cell(18)->geometry();
  EXPECT_EQ(before, QRect(g.x() - 2, g.y() - 2, g.width() + 4, 2));
}

TEST_F(LiveWall, MaximiseAndStepThroughSingleCells) {
  // A maximised cell fills the wall minus the 4-pixel margin on every side: 800 - 8 by 600 - 8.
  const QRect full(4, 4, 792, 592);
  const QPoint inCell3 = wall_.Cell(3)->geometry().center();
  QTest::mouseDClick(&wall_, Qt::LeftButton, Qt::NoModifier, inCell3);
  EXPECT_TRUE(wall_.MaxMode());
  EXPECT_EQ(wall_.CurrentWin(), 3);
  EXPECT_EQ(Visible(), std::vector<int>{3});
  EXPECT_EQ(wall_.Cell(3)->geometry(), full);
  // A layout button while maximised only changes the count.
  wall_.SetWinShowCount(16);
  EXPECT_TRUE(wall_.MaxMode());
  EXPECT_EQ(Visible(), std::vector<int>{3});
  // While maximised, NextGroup steps one cell forward instead of a whole group, and the group is
  // kept while the new cell lies inside it.
  wall_.NextGroup();  // single cell 4, inside the group 0..15
  EXPECT_EQ(Visible(), std::vector<int>{4});
  EXPECT_EQ(wall_.GroupStart(), 0);
  // Twenty single steps from cell 4 reach cell 24.
  for (int i = 0; i < 20; ++i) wall_.NextGroup();  // to 24
  EXPECT_EQ(wall_.CurrentWin(), 24);
  wall_.NextGroup();  // 24 is followed by 0, which lies in the group 16..6
  EXPECT_EQ(wall_.CurrentWin(), 0);
  EXPECT_EQ(Visible(), std::vector<int>{0});
  EXPECT_TRUE(wall_.Cell(0)->geometry() == full);
  // Back to the grid of the count in force with a double click on the cell.
  QTest::mouseDClick(&wall_, Qt::LeftButton, Qt::NoModifier, full.center());
  EXPECT_FALSE(wall_.MaxMode());
  EXPECT_EQ(static_cast<int>(Visible().size()), 16);
}

TEST_F(LiveWall, StepOutOfTheGroupMovesTheGroup) {
  QTest::mouseDClick(&wall_, Qt::LeftButton, Qt::NoModifier, wall_.Cell(3)->geometry().center());
  // A single step out of the current group moves the group so that it starts at the new cell,
  // giving 4..7 with four windows.
  wall_.NextGroup();  // cell 4 lies outside the group 0..3
  EXPECT_EQ(wall_.CurrentWin(), 4);
  EXPECT_EQ(wall_.GroupStart(), 4);
  EXPECT_EQ(wall_.GroupEnd(), 7);
  wall_.PrevGroup();
  // Two steps back from cell 4 reach cell 2, and the group then starts at 2.
  wall_.PrevGroup();  // 2: outside 4..7
  EXPECT_EQ(wall_.GroupStart(), 2);
}

// --- cells for streams ------------------------------------------------------------

TEST_F(LiveWall, CellsAreGivenOutLowestFirstOncePerDeviceAndStream) {
  wall_.NextGroup();  // the group shown does not matter
  // Free cells are handed out lowest index first, whichever group is shown.
  EXPECT_EQ(Take(QStringLiteral("CAM1"), 0), 0);
  EXPECT_EQ(Take(QStringLiteral("CAM1"), 1), 1);  // the other stream gets its own cell
  VideoWinInfo_s again;
  again.strDevId = QStringLiteral("CAM1");
  again.nStream = 1;
  int32_t win = -1;
  // Asking again for a device and stream that already has a cell returns -2 and writes that
  // existing cell's index into win.
  EXPECT_EQ(wall_.GetVideoWidget(&win, again), -2);
  EXPECT_EQ(win, 1);
  EXPECT_TRUE(wall_.WinInfo(1).bUsed);
  // A stream of 25 or of -1 is refused with -3.
  for (int stream : {25, -1}) EXPECT_EQ(Take(QStringLiteral("CAM2"), stream), -3) << stream;
  wall_.SetWinUsed(0, false);
  // A cell freed with SetWinUsed is handed out again, because it is the lowest free index.
  EXPECT_EQ(Take(QStringLiteral("CAM3"), 0), 0);
  for (int i = 2; i < 25; ++i) EXPECT_EQ(Take(QStringLiteral("D%1").arg(i), 0), i);
  // Once all 25 cells are taken, the next request gets -1.
  EXPECT_EQ(Take(QStringLiteral("LAST"), 0), -1);
  // The id handed out names the cell, and its native window is the surface's.
  EXPECT_EQ(wall_.WinInfo(5).hWnd, wall_.Cell(5)->Play()->CellId());
  EXPECT_EQ(wall_.NativeWindow(5), wall_.Cell(5)->Play()->NativeHandle());
  // An index past the last cell yields a native window of 0.
  EXPECT_EQ(wall_.NativeWindow(25), 0u);
}

TEST_F(LiveWall, ShowingAStream) {
  QSignalSpy current(&wall_, &QVideoOnly::SendVideoWinNum);
  // Showing a cell that holds no stream emits nothing.
  wall_.ShowWinVideo(3);  // free: nothing
  EXPECT_EQ(current.count(), 0);
  const int win = Take(QStringLiteral("CAM1"), 0);
  wall_.ShowWinVideo(win);
  ASSERT_EQ(current.count(), 1);
  EXPECT_EQ(current[0][0].toString(), QStringLiteral("CAM1"));
  // The title bar shows "Door-1" for the name "Door" given on stream 0.
  EXPECT_EQ(wall_.Cell(win)->Hand()->findChild<QLabel*>(QStringLiteral("labelName"))->text(), QStringLiteral("Door-1"));
  // A cell that has just been shown starts with repainting off, until the supervision thread turns
  // it on.
  EXPECT_FALSE(wall_.Cell(win)->Play()->updatesEnabled());
  EXPECT_EQ(wall_.CurrentWin(), win);
  // The supervision thread switches repainting; the change lands on the GUI thread.
  std::thread monitor([this] { wall_.SetWinUpdates(QStringLiteral("CAM1"), true); });
  monitor.join();
  // Right after the join, nothing has changed yet; the change only arrives once QTRY_VERIFY runs
  // the event loop.
  EXPECT_FALSE(wall_.Cell(win)->Play()->updatesEnabled());
  QTRY_VERIFY(wall_.Cell(win)->Play()->updatesEnabled());
}

VideoRecordInfo_s Recording(bool alarm) {
  // Builds record info for a running recording; alarm picks an alarm recording over a manual one.
  VideoRecordInfo_s r;
  r.bRecord = true;
  r.bAlarm = alarm;
  return r;
}

TEST_F(LiveWall, ClosingAsksWhenTheDeviceRecords) {
  struct Case {
    const char* what;
    VideoRecordInfo_s record;
    int answer;  // 0: no question expected
    bool freed;
    bool stopRecord;
  };
  // An answer of No keeps the cell. An answer of Yes frees it, and SendStopRecord follows only for
  // a manual recording, not for an alarm recording.
  const Case cases[] = {
      {"not recording", {}, 0, true, false},
      {"manual recording, No", Recording(false), QMessageBox::No, false, false},
      {"manual recording, Yes", Recording(false), QMessageBox::Yes, true, true},
      {"alarm recording, No", Recording(true), QMessageBox::No, false, false},
      {"alarm recording, Yes", Recording(true), QMessageBox::Yes, true, false},
  };
  for (const Case& c : cases) {
    CMessageBox::ResetSeam();
    const int win = Take(QStringLiteral("CAM1"), 0);
    wall_.ShowWinVideo(win);
    wall_.SetRecordInfo(QStringLiteral("CAM1"), c.record);
    QSignalSpy closed(&wall_, &QVideoOnly::CloseVideoWinToVWin);
    QSignalSpy stop(&wall_, &QVideoOnly::SendStopRecord);
    // The answer is queued only when a box is expected, so a box shown without reason would have
    // no answer ready.
    if (c.answer) CMessageBox::SetNextAnswer(c.answer);
    wall_.Cell(win)->Hand()->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
    EXPECT_EQ(CMessageBox::TakeShown().size(), c.answer ? 1 : 0) << c.what;
    EXPECT_EQ(!wall_.WinInfo(win).bUsed, c.freed) << c.what;
    EXPECT_EQ(closed.count(), c.freed ? 1 : 0) << c.what;
    EXPECT_EQ(stop.count(), c.stopRecord ? 1 : 0) << c.what;
    // Clears the record info and drops the device's cells, so the next case's Take finds CAM1 free
    // again.
    wall_.SetRecordInfo(QStringLiteral("CAM1"), {});
    wall_.RecvCloseVideoFromReal(QStringLiteral("CAM1"));
  }
}

TEST_F(LiveWall, CloseAllAsksOnceForEveryRecording) {
  // A, B and C get cells 0, 1 and 2, the lowest free cells.
  for (const char* dev : {"A", "B", "C"}) wall_.ShowWinVideo(Take(QLatin1String(dev), 0));
  QSignalSpy closed(&wall_, &QVideoOnly::CloseVideoWinToVWin);
  wall_.SetRecordInfo(QStringLiteral("A"), Recording(false));
  wall_.SetRecordInfo(QStringLiteral("C"), Recording(true));
  CMessageBox::SetNextAnswer(QMessageBox::No);
  wall_.CloseAllVideo();
  auto shown = CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1);
  // One box covers every recording cell: here the manual recording of A and the alarm recording of
  // C give a count of 2.
  EXPECT_EQ(shown[0].text, QStringLiteral("2 running record will be stopped after closing. Are you sure to close it?"));
  // Answering No closes nothing at all.
  EXPECT_EQ(closed.count(), 0);
  QSignalSpy stop(&wall_, &QVideoOnly::SendStopRecord);
  CMessageBox::SetNextAnswer(QMessageBox::Yes);
  wall_.CloseAllVideo();
  EXPECT_EQ(CMessageBox::TakeShown().size(), 1);
  EXPECT_EQ(closed.count(), 3);
  // Answering Yes closes all three cells and emits SendStopRecord for both recordings, the alarm
  // recording included.
  EXPECT_EQ(stop.count(), 2);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(wall_.WinInfo(i).bUsed);
  // With nothing recording nothing is asked.
  wall_.ShowWinVideo(Take(QStringLiteral("D"), 0));
  wall_.CloseAllVideo();
  EXPECT_TRUE(CMessageBox::TakeShown().isEmpty());
}

TEST_F(LiveWall, DropAllCellsOfADeviceQuietly) {
  const int a = Take(QStringLiteral("CAM1"), 0), b = Take(QStringLiteral("CAM1"), 1);
  wall_.ShowWinVideo(a);
  wall_.ShowWinVideo(b);
  QSignalSpy closed(&wall_, &QVideoOnly::CloseVideoWinToVWin);
  QSignalSpy stop(&wall_, &QVideoOnly::SendStopRecord);
  // Dropping a device frees each of its cells, here both streams, without asking and without
  // emitting close or stop-record signals, and turns repainting back on.
  wall_.RecvCloseVideoFromReal(QStringLiteral("CAM1"));
  EXPECT_FALSE(wall_.WinInfo(a).bUsed);
  EXPECT_FALSE(wall_.WinInfo(b).bUsed);
  EXPECT_TRUE(wall_.Cell(a)->Play()->updatesEnabled());
  EXPECT_EQ(closed.count() + stop.count(), 0);
}

TEST_F(LiveWall, SnapshotAndSelectionByCellId) {
  const int win = Take(QStringLiteral("CAM1"), 1);
  wall_.ShowWinVideo(win);
  wall_.SetCurrentWin(3);
  QSignalSpy snap(&wall_, &QVideoOnly::CapturePicWinToVWin);
  QSignalSpy current(&wall_, &QVideoOnly::SendVideoWinNum);
  wall_.Cell(win)->Hand()->findChild<QPushButton*>(QStringLiteral("btnSnapshot"))->click();
  ASSERT_EQ(snap.count(), 1);
  EXPECT_EQ(snap[0][0].toString(), QStringLiteral("CAM1"));
  // The snapshot signal carries the device id, the stream and the surface's cell id.
  EXPECT_EQ(snap[0][1].toInt(), 1);
  EXPECT_EQ(snap[0][2].toInt(), wall_.Cell(win)->Play()->CellId());
  // Clicking the snapshot button also makes that cell the current one, which emits
  // SendVideoWinNum.
  EXPECT_EQ(current.count(), 1);  // the cell became current
  EXPECT_EQ(wall_.CurrentWin(), win);
  // Ids that name no cell change nothing.
  wall_.CapturePicWinFromMul(-5);
  wall_.CloseVideoWinFromMul(123456);
  wall_.SelectWin(0);
  EXPECT_EQ(snap.count(), 1);
  EXPECT_TRUE(wall_.WinInfo(win).bUsed);
  wall_.SetCurrentWin(4);
  // SelectWin with a real cell id makes that cell current.
  wall_.SelectWin(wall_.Cell(win)->Play()->CellId());
  EXPECT_EQ(wall_.CurrentWin(), win);
}

TEST_F(LiveWall, RightClickSelectsAndOpensTheMenu) {
  const int win = Take(QStringLiteral("CAM1"), 0);
  wall_.ShowWinVideo(win);
  AddDevice("CAM1", 1, 1);
  wall_.SetCurrentWin(2);
  QSignalSpy current(&wall_, &QVideoOnly::SendVideoWinNum);
  // The menu is opened from inside the press, so this timer, run by the menu's own event loop,
  // hides the menu and lets mousePress return.
  QTimer::singleShot(0, [this] { wall_.Menu()->hide(); });
  QTest::mousePress(&wall_, Qt::RightButton, Qt::NoModifier, wall_.Cell(win)->geometry().center());
  EXPECT_EQ(wall_.CurrentWin(), win);
  EXPECT_EQ(current.count(), 1);
  auto action = [this](const char* name) { return wall_.Menu()->findChild<QAction*>(QLatin1String(name)); };
  // The definition in use is marked by showing its action's icon; the device was added with stream
  // 1, which marks standard definition here.
  EXPECT_TRUE(action("actionStandardDefinition")->isIconVisibleInMenu());
  EXPECT_FALSE(action("actionHighDefinition")->isIconVisibleInMenu());
  // Over a free cell neither definition is checked.
  wall_.SetCurrentWin(5);
  // PrepareMenu sets the marks for the current cell, and over a free cell it marks neither.
  wall_.PrepareMenu();
  EXPECT_FALSE(action("actionStandardDefinition")->isIconVisibleInMenu());
  EXPECT_FALSE(action("actionHighDefinition")->isIconVisibleInMenu());
}

TEST_F(LiveWall, DefinitionSwitch) {
  struct Case {
    const char* what;
    uint8_t type;
    int32_t stream;
    bool high;
    int expected;  // -1: no switch
  };
  const Case cases[] = {
      {"P2P on SD to HD", 1, 1, true, 0},   {"P2P on SD to SD", 1, 1, false, -1},
      {"P2P on HD to SD", 1, 0, false, 1},  {"P2P on HD to HD", 1, 0, true, -1},
      {"ONVIF to SD", 0, 0, false, -1},
  };
  const int win = Take(QStringLiteral("CAM1"), 0);
  wall_.ShowWinVideo(win);
  for (const Case& c : cases) {
    AddDevice("CAM1", c.type, c.stream);
    // Runs pending events after SetDevInfo, before the definition is chosen.
    QTest::qWait(0);
    QSignalSpy change(&wall_, &QVideoOnly::SendChangeStream);
    if (c.high) {
      wall_.SelectHdAction();
    } else {
      wall_.SelectSdAction();
    }
    ASSERT_EQ(change.count(), c.expected < 0 ? 0 : 1) << c.what;
    if (c.expected >= 0) {
      EXPECT_EQ(change[0][1].toInt(), c.expected) << c.what;
    }
  }
}

// Switching the language re-translates the menu, the title bars and the pad.
TEST_F(LiveWall, GermanTexts) {
  QPtzCtrol panel;
  panel.show();
  QTranslator german;
  // VELKO_LANGUAGE_DIR is a path the build defines for the test.
  ASSERT_TRUE(german.load(QStringLiteral(VELKO_LANGUAGE_DIR "/translate_en2gm.qm")));
  auto closeAll = [this] { return wall_.Menu()->findChild<QAction*>(QStringLiteral("actionCloseAll"))->text(); };
  auto closeTip = [this] {
    return wall_.Cell(0)->Hand()->findChild<QPushButton*>(QStringLiteral("btnClose"))->toolTip();
  };
  auto upTip = [&] { return panel.Pad()->findChild<QPushButton*>(QStringLiteral("UpButton"))->toolTip(); };
  EXPECT_EQ(closeAll(), QStringLiteral("Closed all"));
  // Retranslation reaches the widgets through events, so each check below uses QTRY_COMPARE to run
  // the event loop until the text changes.
  QCoreApplication::installTranslator(&german);
  QTRY_COMPARE(closeAll(), QStringLiteral("Alle schließen"));
  QTRY_COMPARE(closeTip(), QStringLiteral("Schließen"));
  QTRY_COMPARE(upTip(), QStringLiteral("Hoch"));
  // Removing the translator restores the English texts in the same way.
  QCoreApplication::removeTranslator(&german);
  QTRY_COMPARE(closeAll(), QStringLiteral("Closed all"));
}

// --- PTZ pad --------------------------------------------------------------------------

TEST(LivePtz, PadCentredAndButtonsOnlyChangeTheirLook) {
  QPtzCtrol panel;
  // The pad is centred in the panel: (270 - 170) / 2 = 50 across and (195 - 169) / 2 = 13 down.
  EXPECT_EQ(panel.size(), QSize(270, 195));
  EXPECT_EQ(panel.Pad()->geometry(), QRect(50, 13, 170, 169));
  struct Button {
    const char* name;
    QRect rect;
    const char* tip;
  };
  const Button buttons[] = {{"UpButton", QRect(60, 0, 48, 51), "Up"},
                            {"DownButton", QRect(60, 121, 48, 51), "Down"},
                            {"RightButton", QRect(121, 62, 51, 48), "Right"},
                            {"LeftButton", QRect(0, 62, 51, 48), "Left"}};
  for (const Button& b : buttons) {
    auto* button = panel.Pad()->findChild<QPushButton*>(QLatin1String(b.name));
    ASSERT_NE(button, nullptr) << b.name;
    EXPECT_EQ(button->geometry(), b.rect) << b.name;
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << b.name;
    EXPECT_EQ(button->toolTip(), QLatin1String(b.tip));
    QSignalSpy clicked(button, &QPushButton::clicked);
    // The test checks that each click emits clicked exactly once.
    button->click();
    EXPECT_EQ(clicked.count(), 1);
  }
}

}  // namespace
