#pragma once
// The viewer: one picture of the wall's page at its natural size under a row of command
// buttons, in a frame cut to the work area; a larger picture is dragged inside it.
#include <cstdint>

#include "decoding/PreparedCache.h"
#include "layout/Drag.h"
#include "runtime/form.h"
#include "state/Module1.h"

class QLabel;
class QPushButton;
class QScrollBar;
class QWidget;

namespace daxren {

class PictureBox;

class frmPic : public Form {
  Q_OBJECT
 public:
  frmPic();

  QPushButton* cmdClose;
  QPushButton* cmdPrev;
  QPushButton* cmdNext;
  QPushButton* cmdName;
  QPushButton* cmdCopy;
  QPushButton* cmdMove;
  QPushButton* cmdDelete;
  QPushButton* cmdClpBd;
  QLabel* Label1;
  QWidget* Frame1;
  PictureBox* Picture1;
  QScrollBar* HScroll1;
  QScrollBar* VScroll1;

  Module1::Variant vOverflow = 0;
  float hOverflow = 0;
  std::int16_t scrollable = 0;
  std::int16_t rowWidth = 0;
  viewer::Drag drag;

  // Shows slot picIndex and lays the window out for it.
  void ShowCurrent();
  void SetNavButtons();
  // Enables the file buttons, or disables them and hides the viewer when the slot is empty.
  void SetFileButtons();
  // The paths whose full pictures are prepared for the next step, next first.
  std::vector<QString> preparedPaths() const { return prepared_.paths(); }
  bool preparedReady() const { return prepared_.ready(); }

  void cmdClose_Click();
  void cmdPrev_Click();
  void cmdNext_Click();
  void cmdClpBd_Click();
  void cmdCopy_Click();
  void cmdMove_Click();
  void cmdDelete_Click();
  void cmdName_Click();

 protected:
  void onActivate() override;
  void onDeactivate() override;
  // What the viewer prepared is dropped when it hides (as it does when the page changes), and
  // so is the picture it shows.
  void hideEvent(QHideEvent* e) override;
  // Each key presses its button when the button is enabled: Left and PgUp "<", Right and PgDn
  // ">", Delete, F2 Name, Ctrl+C ClpBd; Esc closes.
  void keyPressEvent(QKeyEvent* e) override;
  // A button with the focus would take the arrows to move the focus along the row: they step
  // through the page from any button, as from the picture.
  bool eventFilter(QObject* watched, QEvent* e) override;
  QPushButton* cancelButton() const override { return cmdClose; }

 private:
  void Picture1_MouseDown(double x, double y);
  void Picture1_MouseMove(double x, double y);
  void Picture1_MouseUp();
  void step(int direction);
  // ShowCurrent's steps: the controls back at the top left with no scroll bars; the slot's
  // picture (or the placeholder) placed at its natural size; the window, frame and scroll bars
  // laid out around it.
  void resetPlacement();
  void placePicture(const QString& tag, const QString& file);
  void layOutAroundPicture();
  // From slot i that way to the next slot with a path; slot 0 and slot 69 end the walk.
  static int walkFrom(int i, int direction);
  // The slot a step that way would show, or -1 when it would show no picture.
  int stepTarget(int direction) const;
  // The full pictures of the slots a step either way would show, decoded in the background.
  void prepareNeighbours();
  // Opened again on the slot it showed: the picture let go when it hid, decoded again.
  void showAgain();
  decoding::PreparedCache prepared_;
  // A dialog's place under one of the buttons on the screen: the viewer's place plus the button's
  // left, and plus the title bar's height and the button's top and height; held within the work area.
  void placeUnder(Form* dialog, QPushButton* button);
  void hideNameWindow();
  // After a dialog that may have emptied the slot: on to the next picture when there is one.
  void stepOnIfEmptied();
};

}  // namespace daxren
