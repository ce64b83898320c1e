#include "search/frmScan.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QMoveEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <utility>

#include "files/filesystem.h"
#include "runtime/dirlistbox.h"
#include "runtime/drivelistbox.h"
#include "runtime/messagebox.h"
#include "runtime/runtime.h"
#include "runtime/twipsgeometry.h"
#include "scan/RepaintThrottle.h"
#include "scan/ScanFolders.h"
#include "scan/ScanView.h"
#include "state/Module1.h"

namespace daxren {

using namespace Module1;

namespace {
QFont face(const char* family, double points, bool bold = false) {
  QFont f(QString::fromLatin1(family));
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}
}  // namespace

// The dialog as the search engine sees it. Labels are set every time, but forced repaints
// are limited to about 60 a second so that a big walk does not spend its time painting.
class frmScan::EngineView : public ScanView {
 public:
  explicit EngineView(frmScan& f) : f_(f) {}
  QString typeCaption(int i) const override { return f_.Option1[i]->text(); }
  bool typeChecked(int i) const override { return f_.Option1[i]->isChecked(); }
  QString typeTag(int i) const override { return f_.Option1Tag[i]; }
  void setTypeTag(int i, const QString& tag) override { f_.Option1Tag[i] = tag; }
  void setTypeEnabled(int i, bool on) override { f_.Option1[i]->setEnabled(on); }
  void setChkAllEnabled(bool on) override { f_.chkAll->setEnabled(on); }
  void setDirEnabled(bool on) override { f_.Dir1->setEnabled(on); }
  void setDriveEnabled(bool on) override { f_.Drive1->setEnabled(on); }
  bool subDirsChecked() const override { return f_.chkSubDir->isChecked(); }
  QString dirPath() const override { return f_.Dir1->Path(); }
  bool scanning() const override { return f_.scanning == -1; }
  void setLabel1(const QString& text) override { show(f_.Label1, fs::displayName(text)); }
  void setLabel2(const QString& text) override { show(f_.Label2, text); }
  void progressShow(double max) override {
    f_.ProgressBar1->setRange(0, int(std::min(max, 2e9)));
    f_.ProgressBar1->setValue(0);
    f_.ProgressBar1->show();
    f_.ProgressBar1->repaint();
  }
  void progressValue(double value) override {
    f_.ProgressBar1->setValue(int(std::min(value, 2e9)));
    if (throttle_.due()) f_.ProgressBar1->repaint();
  }
  void progressHide() override { f_.ProgressBar1->hide(); }
  void message(const QString& text, const QString& title) override { MsgBox(text, MsgIcon::Exclamation, title); }
  void yield() override { Runtime::instance().yield(); }
  // After the search the final texts are painted whatever the clock says.
  void finish() {
    throttle_.reset();
    f_.Label1->repaint();
    f_.Label2->repaint();
  }

 private:
  void show(QLabel* label, const QString& text) {
    label->setText(text);
    if (throttle_.due()) label->repaint();
  }
  frmScan& f_;
  RepaintThrottle throttle_;
};

frmScan::frmScan() : view_(std::make_unique<EngineView>(*this)) {
  // A fixed single border with a title and no buttons; kept out of the task bar.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setCaption(QStringLiteral("DaxRen - Image Search"));
  setFont(face("MS Sans Serif", 8.25));
  setFixedClientSize(6510, 2850);
  setMovable(false);

  struct Type {
    const char* caption;
    double left, width;
    const char* tip;
  };
  const Type types[6] = {
      {"bmp", 120, 855, "Search for Bitmap files"}, {"gif", 1080, 732, "Search for GIF files"},
      {"ico", 1920, 735, "Search for Icons"},       {"jpg", 2760, 735, "Search for JPG files"},
      {"jpeg", 3600, 855, "Search for JPEG files"}, {"wmf", 4680, 735, "Search for Windows Metafiles"}};
  for (int i = 0; i < 6; ++i) {
    Option1[i] = new QCheckBox(QString::fromLatin1(types[i].caption), this);
    Option1[i]->setFont(face("MS Sans Serif", 9.75, true));
    Option1[i]->setToolTip(QString::fromLatin1(types[i].tip));
    twips::move(Option1[i], types[i].left, 0, types[i].width, 372);
    connect(Option1[i], &QCheckBox::clicked, this, [this, i] { Option1_Click(i); });
  }
  chkAll = new QCheckBox(QStringLiteral("All"), this);
  chkAll->setFont(face("MS Sans Serif", 9.75, true));
  twips::move(chkAll, 5760, 0, 735, 372);

  Drive1 = new DriveListBox(this);
  twips::move(Drive1, 120, 360, 2175, 315);

  chkSubDir = new QCheckBox(QStringLiteral("Subdirectories"), this);
  chkSubDir->setFont(face("MS Sans Serif", 9.75));
  chkSubDir->setToolTip(QStringLiteral("Add these pics to existing list"));
  chkSubDir->setChecked(true);
  twips::move(chkSubDir, 2475, 450, 1695, 252);

  cmdOK = new QPushButton(QStringLiteral("Go"), this);
  cmdOK->setFont(face("MS Sans Serif", 12));
  cmdOK->setToolTip(QStringLiteral("Begin serach"));
  cmdOK->setAutoDefault(false);
  twips::move(cmdOK, 5640, 360, 852, 372);

  Dir1 = new DirListBox(this);
  twips::move(Dir1, 120, 720, 2175, 2115);

  Label1 = new QLabel(this);
  Label1->setFont(face("Arial", 8.25));
  Label1->setWordWrap(true);  // at spaces; the walk's paths carry spaces before each "\"
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  twips::move(Label1, 2400, 840, 4095, 1530);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setAccessibleName(QStringLiteral("Search progress"));
  ProgressBar1->hide();
  twips::move(ProgressBar1, 2325, 1200, 4170, 315);

  Label2 = new QLabel(this);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  twips::move(Label2, 2400, 2520, 4095, 255);

  connect(chkAll, &QCheckBox::clicked, this, &frmScan::chkAll_Click);
  connect(cmdOK, &QPushButton::clicked, this, &frmScan::cmdOK_Click);
  connect(Dir1, &DirListBox::Change, this, &frmScan::Dir1_Change);
  connect(Drive1, &DriveListBox::Change, this, &frmScan::Drive1_Change);
}

frmScan::~frmScan() = default;

void frmScan::centreOnWindow(const QRect& outer, const QRect& within) {
  centredOn_ = outer;
  heldWithin_ = within;
  centring_ = true;
  // By both windows' outer sizes; the dialog's own frame may be known only once it shows. A main
  // window small in a corner of its monitor keeps the dialog on that monitor, clear of its panels.
  centreOn(outer);
  holdWithin(within);
  centring_ = false;
}

// The dialog cannot be moved: a move by the user is undone.
void frmScan::moveEvent(QMoveEvent* e) {
  Form::moveEvent(e);
  if (e->spontaneous() && isVisible() && !centring_)
    QTimer::singleShot(0, this, [this] {
      if (isVisible()) centreOnWindow(centredOn_, heldWithin_);
    });
}

void frmScan::closeEvent(QCloseEvent* e) { e->ignore(); }

void frmScan::goRule(int boxes) {
  bool any = false;
  for (int i = 0; i < boxes; ++i) any = any || Option1[i]->isChecked();
  cmdOK->setEnabled(any && Dir1->Path().size() > 2);
}

void frmScan::showPath() {
  Label1->setText(QStringLiteral("Path: ") + fs::displayName(Dir1->Path()));
  Label1->repaint();
}

void frmScan::onActivate() {
  // The first opening of the run starts on drive c, or in the folder the program was started
  // with.
  const QString start = std::exchange(startPath_, QString());
  if (scanRoot.isEmpty()) {
    bool placed = false;
    if (!start.isEmpty()) {
      try {
        Drive1->setDrive(start.left(1));
        Dir1->setPath(start);
        placed = true;
      } catch (const fs::FsError&) {
        // Gone since: drive c, as on any first opening.
      }
    }
    if (!placed) {
      try {
        Drive1->setDrive(QStringLiteral("c"));
        Dir1->setPath(QStringLiteral("c:\\"));
      } catch (const fs::FsError&) {
        // Drive C: cannot be opened: the lists stay where they are.
      }
    }
  }
  // The type boxes spread over the dialog's width.
  for (int i = 0; i <= 5; ++i) {
    twips::setLeft(Option1[i], 120 + (double(Width()) - 120) / 7 * i);
    twips::setHeight(Option1[i], 300);
    twips::setWidth(Option1[i], 800);
  }
  twips::setHeight(chkAll, twips::height(Option1[0]));
  twips::setWidth(chkAll, twips::width(Option1[0]));
  // Go as the five boxes allow it, the bar hidden, the folder shown, ready to search.
  goRule(5);
  ProgressBar1->hide();
  showPath();
  scanning = 0;
  cmdOK->setText(QStringLiteral("Go"));
}

void frmScan::Dir1_Change() {
  showPath();
  goRule(5);
}

void frmScan::Drive1_Change() {
  // A drive that cannot be opened sends the list back to C:, which runs this handler again
  // for that drive; if C: cannot be opened either, the lists stay where they are.
  try {
    Dir1->setPath(Drive1->Drive());
  } catch (const fs::FsError&) {
    try {
      Drive1->setDrive(QStringLiteral("C:"));
    } catch (const fs::FsError&) {
    }
  }
  showPath();
  goRule(5);
}

void frmScan::Option1_Click(int) { goRule(6); }

void frmScan::chkAll_Click() {
  for (int i = 0; i <= 5; ++i) {
    Option1[i]->setChecked(chkAll->isChecked());
    Option1_Click(i);
  }
  goRule(5);
}

void frmScan::cmdOK_Click() {
  if (scanning != -1) {
    scanning = -1;
    cmdOK->setText(QStringLiteral("Stop"));
    ScanFolders(*view_);
    scanning = 0;
    view_->finish();
    NormalCursor();
  } else {
    // Pressed while the walk yields: it ends at its next pass; the first press's handler
    // collects and sorts what was found.
    scanning = 0;
  }
  Hide();
}

}  // namespace daxren
