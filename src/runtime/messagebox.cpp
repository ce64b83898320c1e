/*
 * Builds each message once, then either hands it to an installed recorder or shows it in a modal
 * box that blocks until closed.
 */
#include "runtime/messagebox.h"

#include <QApplication>
#include <QMessageBox>

#include "runtime/runtime.h"

namespace daxren {
namespace {
std::function<void(const Message&)>& recorder() {
  static std::function<void(const Message&)> r;
  return r;
}
}  // namespace

void setMessageRecorder(std::function<void(const Message&)> r) { recorder() = std::move(r); }

void MsgBox(const QString& text, MsgIcon icon, const QString& title) {
  // The title is settled before the recorder is consulted, so an empty one is recorded as
  // kAppTitle too.
  const Message m{text, icon, title.isEmpty() ? kAppTitle : title};
  if (recorder()) {
    recorder()(m);
    return;
  }
  QMessageBox box(icon == MsgIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, m.title, m.text,
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setWindowModality(Qt::ApplicationModal);
  Runtime::instance().beginMessageBox();
  box.exec();
  Runtime::instance().endMessageBox();
}

}  // namespace daxren
