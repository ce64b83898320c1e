#pragma once
// The one way the program shows a message: text, optional exclamation icon, OK, a title.
#include <QString>
#include <functional>

namespace daxren {

enum class MsgIcon { None, Exclamation };

struct Message {
  QString text;
  MsgIcon icon = MsgIcon::None;
  QString title;
};

inline const QString kAppTitle = QStringLiteral("DaxRen");

// Modal; returns when the user presses OK. No activate handler runs on return.
void MsgBox(const QString& text, MsgIcon icon = MsgIcon::None, const QString& title = kAppTitle);

// Tests install a recorder: messages are handed to it and no window is shown.
void setMessageRecorder(std::function<void(const Message&)> recorder);

}  // namespace daxren
