#pragma once
// The screen-wide busy pointer. A plain setting, not a counted pair: NormalCursor restores the
// default pointer however many BusyCursor calls came before. Needs no widget, so that the
// shared state below the windows can set it.
namespace daxren {

void setBusyPointer();
void setNormalPointer();
bool busyPointerShown();

}  // namespace daxren
