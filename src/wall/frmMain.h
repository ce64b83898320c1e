#pragma once
// The main window: the toolbar strip and the wall of 70 thumbnail slots in 7 rows of 10.
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "decoding/CacheWriter.h"
#include "decoding/PreparedCache.h"
#include "runtime/form.h"
#include "state/Module1.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QScreen;
class QSlider;
class QTimer;
class QSize;

namespace daxren {

class ImageBox;
struct Picture;
namespace decoding {
class PageDecoder;
}

class frmMain : public Form, public Module1::PageControls {
  Q_OBJECT
 public:
  frmMain();
  ~frmMain() override;

  void setPrevEnabled(bool on) override;
  void setNextEnabled(bool on) override;
  void setAspectBoxEnabled(bool on) override;

  QPushButton* cmdLoad;
  QCheckBox* chkAR;
  QCheckBox* chkTN;
  QPushButton* cmdPrev;
  QSlider* slidePage;
  QPushButton* cmdNext;
  QLabel* Label1;
  QPushButton* cmdLR;
  std::array<ImageBox*, 70> Image1{};

  float cellWidth = 0;
  float cellHeight = 0;
  double pageCount = 0;
  std::int16_t pageNumber = 0;

  void FormResize();
  void slidePageSet();
  void ImgResize();
  // Fills the 70 slots with the page that begins after listPos.
  void DisplayPics();
  // Takes the picture of slot picIndex off the list and off the wall.
  void ClearSlot();
  // titleHeight from the viewer's frame (start-up; again by the viewer when it was 0 then).
  void measureTitleHeight();
  // The work area of the monitor this window is on, into Module1 (again when it moved to another
  // monitor, or the desktop's monitors or panels changed); false when the desktop gave none.
  bool measureWorkArea();
  // Slots that show a quick first look whose exact picture is still to come.
  int exactPending() const { return exactLeft_; }
  // The pages next to the one shown, prepared once it and its exact pictures are complete.
  const decoding::PreparedCache& neighbours() const { return neighbours_; }
  // Off, nothing is prepared ahead (for measuring or testing a page load's own work alone).
  void setPreparingAhead(bool on) {
    preparingAhead_ = on;
    if (!on) neighbours_.clear();
  }

 signals:
  // Emitted on a worker as a slot's exact picture is ready; queued to exactArrived.
  void exactReady(unsigned long long generation, int slot, QPrivateSignal);

 protected:
  void onLoad() override;
  void onUnload() override;
  void onResize() override;
  void onActivate() override;
  // The arrow keys move a frame over the shown slots; Enter opens the framed one as a click does.
  // PgUp and PgDn press "<" and ">", Home and End move the slider to the first and last page.
  void keyPressEvent(QKeyEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  // The monitor this window is on: the one under its centre once shown, else the primary one,
  // where the splash stands.
  QScreen* monitor() const;
  QScreen* measuredOn_ = nullptr;
  double measuredRatio_ = 0;  // its device pixel ratio
  bool followingScreen_ = false;
  QTimer* followTimer_ = nullptr;
  static constexpr int kMonitorSettleMs = 150;
  void followMonitor();
  // Sees each key before the control of this window that has the focus, whichever it is: a
  // toolbar button would take the arrows to move the focus along the toolbar, so they go to the
  // wall instead (the slider keeps its own), and the page keys go to the window from every control.
  class WallKeys;
  WallKeys* wallKeys_ = nullptr;
  bool wallKey(QObject* watched, QKeyEvent* k);
  void cmdLR_Click();
  // The slider to this page, when it is shown and enabled, as a move of the slider does.
  void goToPage(int page);
  void cmdLoad_Click();
  void chkAR_Click();
  void Image1_Click(int index);
  void slidePage_Change();
  void cmdPrev_Click();
  void cmdNext_Click();
  void hideViewer();
  int keySlot_ = -1;

  // The steps of a page load, in their order.
  void showLoadProgress();
  void clearSlots();
  std::unique_ptr<decoding::PageDecoder> decodePage();
  void fillSlot(int i, decoding::PageDecoder& decoder);
  void finishPage();

  // The exact pictures for slots a page load filled with a quick first look, decoded in the
  // background and swapped in one by one while the slot still shows the same entry.
  QSize thumbnailBox() const;
  void cancelExact();
  void startExact();
  void exactArrived(unsigned long long generation, int slot);
  // A picture in slot i with its recorded natural size, sized and shown.
  void showInSlot(int i, const Picture& picture);
  // Once every picture of the page is exact: what it decoded goes to the shared cache, and the
  // neighbour pages are prepared.
  void pageExact();
  // Once the page and its exact pictures are complete: the next page, then the previous one.
  void prepareNeighbours();
  decoding::PreparedCache neighbours_;
  // What the page decoded, for the desktop's shared thumbnail cache once the page is exact.
  decoding::CacheWriter cacheWriter_;
  bool preparingAhead_ = true;
  std::unique_ptr<decoding::PageDecoder> exact_;
  std::array<bool, 70> quick_{};
  std::array<QString, 70> exactPaths_;
  unsigned long long exactGeneration_ = 0;
  int exactLeft_ = 0;
};

}  // namespace daxren
